"""The remix requests of the clip script: probe, compose and the similarity check."""

import json
import os
import shutil
import tempfile
import unittest

import sidecar_support as sp

SRC = None


class Sources:
    """Tiny creator videos: two portrait clips of different content, one without sound, one
    stored landscape with a quarter-turn display matrix, a sound file and a text file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velkor-remix-")
        self.a = self.path("达人A.mp4")
        sp.ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x284:rate=10:duration=3",
                  "-f", "lavfi", "-i", "sine=f=440:d=3", "-c:v", "libx264", "-preset", "ultrafast",
                  "-c:a", "aac", "-shortest", self.a)
        self.b = self.path("b.mp4")
        sp.ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=160x284:rate=10", "-t", "3",
                  "-c:v", "libx264", "-preset", "ultrafast", self.b)
        landscape = self.path("landscape.mp4")
        sp.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=284x160:rate=10:duration=1",
                  "-c:v", "libx264", "-preset", "ultrafast", landscape)
        self.turned = self.path("turned.mp4")
        sp.ffmpeg("-i", landscape, "-c", "copy", "-metadata:s:v:0", "rotate=90", self.turned)
        self.wav = self.path("voice.wav")
        sp.ffmpeg("-f", "lavfi", "-i", "sine=f=300:d=1", self.wav)
        self.text = self.path("notes.mp4")
        with open(self.text, "w") as f:
            f.write("not a video\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def setUpModule():
    global SRC
    SRC = Sources()


def tearDownModule():
    SRC.cleanup()


def remix(args, env):
    return sp.run_script("velkor_clip.py", ["remix", *args], env)


class ProbeTest(sp.SharedSandboxTest):
    def test_probe_reports_every_file_as_shown(self):
        run = remix(["probe", "--src", SRC.a, SRC.turned], self.box.env)
        self.assertProtocol(run)
        self.assertEqual(run.result, {"files": [
            {"src": SRC.a, "stem": "达人A", "durationSec": 3.0, "width": 160, "height": 284},
            {"src": SRC.turned, "stem": "turned", "durationSec": 1.0, "width": 160, "height": 284},
        ]})

    def test_probe_fails_for_missing_and_unreadable_files(self):
        gone = self.box.path("gone.mp4")
        cases = [
            ([SRC.a, gone], "文件不存在：" + gone),
            (["relative.mp4"], "文件不存在：relative.mp4"),
            (["-i"], "文件不存在：-i"),
            ([SRC.text], "读不出分辨率：" + SRC.text),
            ([SRC.wav, SRC.a], "读不出分辨率：" + SRC.wav),
        ]
        for paths, text in cases:
            with self.subTest(paths=paths):
                run = remix(["probe", "--src", *paths], self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.last["msg"], text)

    def test_bad_command_lines(self):
        for args, text in ((["probe"], "缺少参数：--src"), (["probe", "--src"], "参数缺值：--src"),
                           ([], "缺少 remix 子命令"), (["mix"], "不认识的 remix 子命令：mix"),
                           (["check", "--delivery", "/x"], "缺少参数：--refs")):
            with self.subTest(args=args):
                run = remix(args, self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertEqual(run.code, 2)
                self.assertIn(text, run.last["msg"])


def variant(vid, file, res, *segments):
    return {"id": vid, "name": file[:-4], "file": file, "res": res, "kind": "material",
            "hypothesis": "痛点钩子版结构（外套）", "evidence_refs": [], "identity": None,
            "segments": [{"src": s, "start": a, "end": b, "role": "hook"} for s, a, b in segments]}


class ComposeTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()
        self.addCleanup(self.box.cleanup)
        self.batch = self.box.path("clip", "RM-1212-k3x")
        self.out = os.path.join(self.batch, "delivery")

    def compose(self, plan):
        os.makedirs(self.batch, exist_ok=True)
        path = os.path.join(self.batch, "plan.json")
        with open(path, "w", encoding="utf-8") as f:
            if isinstance(plan, str):
                f.write(plan)
            else:
                json.dump(plan, f, ensure_ascii=False, indent=1)
        return remix(["compose", "--plan", path, "--out", self.out], self.box.env)

    def test_compose_renders_each_variant_with_its_cuts(self):
        plan = {"variants": [
            variant("V1", "RM_外套_001.mp4", "160x284", (SRC.a, 0.0, 1.2), (SRC.b, 1.0, 2.0),
                    (SRC.a, 2.5, 9.0)),
            # a bigger frame than the material: fitted, not refused
            variant("V2", "RM_外套_002.mp4", "320x568", (SRC.b, 0.5, 2.0), (SRC.turned, 0, 1)),
            variant("V3", "../escape.mp4", "160x284", (SRC.a, 0, 1)),
            variant("V4", "RM_外套_001.mp4", "160x284", (SRC.a, 0, 1)),
            variant("V5", "RM_gone.mp4", "160x284", (self.box.path("gone.mp4"), 0, 1)),
        ], "discipline": {"hookExclusive": True, "hookDropped": 0,
                          "comparison": "multi-variable-exploratory"},
            "selection_basis": "EXPLORATORY", "evidence_note": "", "performance_status": "UNTESTED",
            "created": "2026-12-12T08:00:00.000Z"}
        run = self.compose(plan)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual(res["count"], 2)
        self.assertEqual(res["deliveryDir"], self.out)
        gone = self.box.path("gone.mp4")
        self.assertEqual(res["skipped"], [
            # V1's last cut ends at 9.0 s in a 3 s source: it comes out cut short, and said so
            {"file": "RM_外套_001.mp4", "src": SRC.a, "start": 2.5, "end": 9.0,
             "reason": "片段超出素材时长，截短 6.0 秒"},
            {"file": "../escape.mp4", "reason": "文件名必须是以 .mp4 结尾的纯文件名"},
            {"file": "RM_外套_001.mp4", "reason": "文件名重复"},
            {"file": "RM_gone.mp4", "src": gone, "start": 0, "end": 1, "reason": "素材不存在"},
            {"file": "RM_gone.mp4", "reason": "没有可用的片段"}])
        self.assertEqual([(o["file"], o["plannedSec"], o["short"]) for o in res["outputs"]],
                         [("RM_外套_001.mp4", 8.7, True), ("RM_外套_002.mp4", 2.5, False)])
        self.assertEqual(sorted(os.listdir(self.out)), ["RM_外套_001.mp4", "RM_外套_002.mp4"])
        # V1: 1.2 + 1.0 + the last cut ends with its source at 3.0 (0.5)
        for file, want, size in (("RM_外套_001.mp4", 2.7, (160, 284)),
                                 ("RM_外套_002.mp4", 2.5, (320, 568))):
            path = os.path.join(self.out, file)
            self.assertAlmostEqual(sp.duration_of(path), want, delta=0.12)
            kinds = {s["codec_type"]: s for s in sp.streams_of(path)}
            self.assertEqual((kinds["video"]["width"], kinds["video"]["height"]), size)
            self.assertIn("audio", kinds, "material without sound still gives a sound track")
        self.assertFalse(os.path.exists(os.path.join(self.box.dir, "clip", "escape.mp4")))

    def test_a_variant_whose_source_is_gone_is_named_short(self):
        # a source moved away after planning: its cut is left out, named in skipped, and the
        # variant it belonged to is reported short; the other variant is whole
        moved = self.box.path("moved.mp4")
        shutil.copy(SRC.a, moved)
        plan = {"variants": [
            variant("V1", "RM_短_001.mp4", "160x284", (SRC.b, 0.0, 1.5), (moved, 0.5, 2.5),
                    (SRC.a, 1.0, 2.0)),
            variant("V2", "RM_全_002.mp4", "160x284", (SRC.a, 0.0, 1.0), (SRC.b, 1.0, 2.0)),
            variant("V3", "RM_空_003.mp4", "160x284", (moved, 0.0, 1.0)),
        ]}
        os.remove(moved)
        run = self.compose(plan)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual(res["count"], 2)
        self.assertEqual(res["skipped"], [
            {"file": "RM_短_001.mp4", "src": moved, "start": 0.5, "end": 2.5, "reason": "素材不存在"},
            {"file": "RM_空_003.mp4", "src": moved, "start": 0.0, "end": 1.0, "reason": "素材不存在"},
            {"file": "RM_空_003.mp4", "reason": "没有可用的片段"}])
        outputs = {o["file"]: o for o in res["outputs"]}
        self.assertEqual((outputs["RM_短_001.mp4"]["plannedSec"], outputs["RM_短_001.mp4"]["short"]),
                         (4.5, True))
        self.assertAlmostEqual(outputs["RM_短_001.mp4"]["durationSec"], 2.5, delta=0.12)
        self.assertEqual((outputs["RM_全_002.mp4"]["plannedSec"], outputs["RM_全_002.mp4"]["short"]),
                         (2.0, False))
        self.assertIn("渲染完成：2 条（1 条缺片段）", [r.get("msg") for r in run.records])

    def test_plans_that_cannot_be_rendered_fail(self):
        cases = [
            ("unparsable", "{", "编排计划读不了"),
            ("not an object", "[]", "编排计划不合规：应为 JSON 对象"),
            ("no variants", {"variants": []}, "编排计划不合规：variants 为空"),
            ("nothing usable", {"variants": [variant("V1", "a.mp4", "wide", (SRC.a, 0, 1)),
                                              variant("V2", "b.mp4", "160x284", (SRC.a, 2, 1))]},
             "一条也没渲染出来：a.mp4 分辨率无效：wide；b.mp4 没有可用的片段"),
        ]
        for name, plan, text in cases:
            with self.subTest(case=name):
                run = self.compose(plan)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])
        missing = remix(["compose", "--plan", self.box.path("none.json"), "--out", self.out],
                        self.box.env)
        self.assertProtocol(missing, ok=False)
        self.assertIn("编排计划不存在", missing.last["msg"])


class SimilarityRuleTest(unittest.TestCase):
    """The similarity rule at its bounds: a frame is a near copy only within both hash
    distances, and a variant is high risk from 70 % near-copy frames of one source."""

    def test_hash_distances_and_the_high_risk_share(self):
        import velkor_remix as rm

        ref = [(0, 0)]
        bits = lambda n: (1 << n) - 1  # a hash n bits away from 0
        cases = [((bits(10), bits(12)), 1.0), ((bits(11), 0), 0.0), ((0, bits(13)), 0.0),
                 ((bits(10), bits(13)), 0.0)]
        for frame, share in cases:
            with self.subTest(frame=frame):
                self.assertEqual(rm.similarity([frame], ref), share)
        far = (bits(64), bits(64))
        for near, high in ((7, True), (6, False)):
            with self.subTest(near=near):
                frames = [(0, 0)] * near + [far] * (10 - near)
                self.assertEqual(rm.is_high_risk(rm.similarity(frames, ref)), high)


class CheckTest(sp.SharedSandboxTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.delivery = cls.box.path("delivery")
        os.makedirs(cls.delivery)
        shutil.copy(SRC.a, os.path.join(cls.delivery, "copy.mp4"))
        shutil.copy(SRC.b, os.path.join(cls.delivery, "other.mp4"))

    def check(self, *refs):
        return remix(["check", "--delivery", self.delivery, "--refs", *refs], self.box.env)

    def test_a_copy_is_similar_and_another_clip_is_not(self):
        run = self.check(SRC.a)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual((res["verdict"], res["highRisk"], res["unknown"], res["compared"]),
                         ("HIGH_RISK", 1, 0, 2))
        pairs = {p["file"]: p for p in res["pairs"]}
        self.assertEqual(pairs["copy.mp4"]["similarity"], 1.0)
        self.assertTrue(pairs["copy.mp4"]["high"])
        self.assertLess(pairs["other.mp4"]["similarity"], 0.2)
        self.assertFalse(pairs["other.mp4"]["high"])

    def test_pairs_that_cannot_be_compared_are_counted(self):
        run = self.check(SRC.turned, self.box.path("gone.mp4"), SRC.text)
        self.assertProtocol(run)
        self.assertEqual((run.result["verdict"], run.result["highRisk"], run.result["unknown"]),
                         ("PARTIAL", 0, 4))
        clean = self.check(SRC.turned)
        self.assertEqual((clean.result["verdict"], clean.result["unknown"]), ("PASS", 0))

    def test_an_empty_delivery_folder_fails(self):
        empty = self.box.path("empty")
        os.makedirs(empty, exist_ok=True)
        for folder, text in ((empty, "成片目录里没有视频"), (self.box.path("nope"), "成片目录不存在")):
            with self.subTest(folder=folder):
                run = remix(["check", "--delivery", folder, "--refs", SRC.a], self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])


if __name__ == "__main__":
    unittest.main()
