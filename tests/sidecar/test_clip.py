"""The clip script: silence detection, rendering an edit list, opening a folder."""

import errno
import json
import os
import shutil
import signal
import subprocess
import time
import unittest
from unittest import mock

import sidecar_support as sp

MEDIA = None


def setUpModule():
    global MEDIA
    MEDIA = sp.Media()


def tearDownModule():
    MEDIA.cleanup()


FAST = {"fps": 10, "crf_pieces": 30, "crf_final": 32, "preset_final": "ultrafast",
        "loudnorm": "I=-14:TP=-1.5:LRA=11"}


def edit_list(videos, pieces, captions=None, cards=None, source=None, encode=None):
    return {
        "schema_version": 1,
        "source": MEDIA.video if source is None else source,
        "brand": {"brand_line": "TORVA 岩序", "note_line": "主播原声 · 实测口径",
                  "cover_tag": "直播切片"},
        "productTimeline": None,
        "product": {"name": "外套", "card_sources": ["AI 选题"], "claims_anchor_said": [],
                    "claims_need_verify": [], "excluded_expired_promo": "未核验场次价格话术"},
        "pieces": pieces,
        "captions": captions or {},
        "cards": cards or {},
        "videos": videos,
        "encode": FAST if encode is None else encode,
    }


def video(vid, file, *blocks, title="标题", cover=None):
    v = {"id": vid, "file": file, "topic": "t", "title": title,
         "blocks": [{"piece": b} if not b.startswith("card:") else {"card": b[5:]} for b in blocks],
         "ver": {"t": 1, "c": 1}, "identity": None}
    if cover:
        v["cover"] = cover
    return v


class SilenceTest(sp.SharedSandboxTest):
    def test_silent_gap_is_written_to_silence_json(self):
        out = self.box.path("clip", "mm", "123_silence")
        run = sp.run_script("velkor_clip.py", ["silence", "--src", MEDIA.video, "--out", out],
                            self.box.env)
        self.assertProtocol(run)
        path = os.path.join(out, "silence.json")
        self.assertEqual(run.result, {"out": path, "count": 1})
        with open(path, encoding="utf-8") as f:
            segments = json.load(f)["segments"]
        self.assertEqual(len(segments), 1)
        self.assertEqual(segments[0]["kind"], "silence")
        self.assertAlmostEqual(segments[0]["start"], 0.6, delta=0.1)
        self.assertAlmostEqual(segments[0]["end"], 1.6, delta=0.1)

    def test_source_without_sound_gives_no_segments(self):
        out = self.box.path("mute")
        run = sp.run_script("velkor_clip.py", ["silence", "--src", MEDIA.mute, "--out", out],
                            self.box.env)
        self.assertProtocol(run)
        with open(os.path.join(out, "silence.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"segments": []})

    def test_bad_sources_fail(self):
        for src, text in ((self.box.path("none.mp4"), "源视频不存在"),
                          ("relative.mp4", "源视频路径必须是绝对路径"),
                          ("-i", "源视频路径必须是绝对路径")):
            with self.subTest(src=src):
                run = sp.run_script("velkor_clip.py", ["silence", "--src", src, "--out",
                                                       self.box.path("x")], self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])


class RenderTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def render(self, batch, env=None):
        return sp.run_script("velkor_clip.py", ["render", "--batch", batch], env or self.box.env)

    def test_render_delivers_clips_of_the_requested_length(self):
        pieces = {"p1_1": {"in": 0.2, "out": 1.0}, "p1_2": {"in": 1.2, "out": 1.9},
                  "p2": {"in": 0.0, "out": 1.5}}
        captions = {
            "p1_1": [[0.2, 0.9, "这件【外套】{\\fs300}很暖", [["这件", 0.2, 0.4]]]],
            "p1_2": [[1.2, 1.8, "359 到手"]],
            "p2": [[0.0, 1.4, "第二条"], ["x", 1, "读不了的行"]],
        }
        videos = [
            video("v1", "VK_外套_测试_20250612_001.mp4", "p1_1", "p1_2", title="冬天穿它",
                  cover={"frame_at": 0.4, "lines": ["这件外套真暖和"]}),
            video("v2", "VK_b_002.mp4", "p2"),
            video("v3", "VK_c_003.mp4", "missing"),
            video("v4", "VK_b_002.mp4", "p2"),
        ]
        batch = self.box.batch("VK-0612-a1b", edit_list(videos, pieces, captions))
        run = self.render(batch)
        self.assertProtocol(run)
        res = run.result
        want_dir = os.path.join(self.box.home, "Desktop", "岚舟成片", "VK-0612-a1b")
        self.assertEqual(res["deliveryDir"], want_dir)
        self.assertEqual([o["file"] for o in res["outputs"]],
                         ["VK_外套_测试_20250612_001.mp4", "VK_b_002.mp4"])
        self.assertEqual(res["skipped"], [{"file": "VK_c_003.mp4", "reason": "没有可用的片段"},
                                          {"file": "VK_b_002.mp4", "reason": "文件名重复"}])
        first, second = res["outputs"]
        self.assertEqual(sorted(first), sorted([
            "file", "durationSec", "sizeBytes", "captionMissing", "captionMissingReason",
            "captionFramesOk", "captionFramesTotal", "captionFramesFailed"]))
        for out, want in ((first, 1.5), (second, 1.5)):
            path = os.path.join(want_dir, out["file"])
            self.assertAlmostEqual(sp.duration_of(path), want, delta=0.15)
            self.assertAlmostEqual(out["durationSec"], want, delta=0.15)
            self.assertEqual(out["sizeBytes"], os.path.getsize(path))
            kinds = {s["codec_type"]: s for s in sp.streams_of(path)}
            self.assertEqual((kinds["video"]["width"], kinds["video"]["height"]), (1080, 1920))
            self.assertIn("audio", kinds)
        self.assertEqual((first["captionMissing"], first["captionFramesOk"],
                          first["captionFramesTotal"]), (False, 2, 2))
        self.assertEqual((second["captionMissing"], second["captionMissingReason"],
                          second["captionFramesOk"], second["captionFramesFailed"]),
                         (True, "partial", 1, 1))
        self.assertEqual(sorted(os.listdir(want_dir)), sorted(o["file"] for o in res["outputs"]),
                         "no partial files are left behind")

    def test_cards_and_sources_without_sound(self):
        pieces = {"p1": {"in": 0.5, "out": 1.5}}
        cards = {"c1": {"main": "今日福利"}}
        batch = self.box.batch("VK-0612-c0d", edit_list(
            [video("v1", "VK_card.mp4", "card:c1", "p1")], pieces, cards=cards, source=MEDIA.mute,
            encode=dict(FAST, loudnorm="")))
        run = self.render(batch)
        self.assertProtocol(run)
        out = run.result["outputs"][0]
        self.assertAlmostEqual(out["durationSec"], 3.0, delta=0.2)

    def test_desktop_folder_comes_from_the_user_dirs(self):
        desk = self.box.path("我的桌面")
        with open(os.path.join(self.box.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="%s"\n' % desk)
        batch = self.box.batch("VK-0612-e2f", edit_list([video("v1", "a.mp4", "p")],
                                                        {"p": {"in": 0, "out": 1}}))
        run = self.render(batch)
        self.assertProtocol(run)
        self.assertEqual(run.result["deliveryDir"], os.path.join(desk, "岚舟成片", "VK-0612-e2f"))
        self.assertTrue(os.path.isfile(os.path.join(desk, "岚舟成片", "VK-0612-e2f", "a.mp4")))

    def test_bad_edit_lists_fail_with_an_error_line(self):
        ok_pieces = {"p": {"in": 0, "out": 1}}
        cases = [
            ("unparsable", "{oops", "剪辑单读不了"),
            ("not an object", "[]", "剪辑单不合规：应为 JSON 对象"),
            ("no videos", edit_list([], ok_pieces), "剪辑单不合规：videos 为空"),
            ("blocks", edit_list([{"id": "v1", "file": "a.mp4"}], ok_pieces), "缺少 blocks"),
            ("loudnorm", edit_list([video("v1", "a.mp4", "p")], ok_pieces,
                                   encode=dict(FAST, loudnorm="I=-14,volume=9")), "loudnorm"),
            ("preset", edit_list([video("v1", "a.mp4", "p")], ok_pieces,
                                 encode=dict(FAST, preset_final="-y")), "preset_final"),
            ("fps", edit_list([video("v1", "a.mp4", "p")], ok_pieces,
                              encode=dict(FAST, fps="30")), "fps"),
            ("source", edit_list([video("v1", "a.mp4", "p")], ok_pieces,
                                 source=self.box.path("gone.mp4")), "源视频不存在"),
        ]
        for name, content, text in cases:
            with self.subTest(case=name):
                batch = self.box.batch("VK-0612-bad", content)
                run = self.render(batch)
                self.assertProtocol(run, ok=False)
                self.assertEqual(run.code, 1)
                self.assertIn(text, run.last["msg"])
        self.assertFalse(os.path.exists(os.path.join(self.box.home, "Desktop", "岚舟成片", "x.mp4")))
        missing = sp.run_script("velkor_clip.py", ["render", "--batch", self.box.path("nope")],
                                self.box.env)
        self.assertProtocol(missing, ok=False)
        self.assertIn("批次目录不存在", missing.last["msg"])

    def test_a_name_the_render_refuses_skips_that_clip_alone(self):
        pieces = {"p": {"in": 0, "out": 1}}
        bad = ["../x.mp4", "a/b.mp4", "..\\b.mp4", "a.sh", "VK_峰脊_防泼水...实测_001.mp4", ".hidden.mp4"]
        videos = [video("v%d" % k, name, "p") for k, name in enumerate(bad, start=1)]
        videos.append(video("v9", "VK_峰脊_防泼水.实测_009.mp4", "p"))
        batch = self.box.batch("VK-0612-nam", edit_list(videos, pieces))
        run = self.render(batch)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual([o["file"] for o in res["outputs"]], ["VK_峰脊_防泼水.实测_009.mp4"])
        self.assertEqual([s["file"] for s in res["skipped"]], bad)
        self.assertEqual({s["reason"] for s in res["skipped"]},
                         {"文件名不合规（必须是以 .mp4 结尾的纯文件名，不含“..”）"})
        self.assertEqual(os.listdir(res["deliveryDir"]), ["VK_峰脊_防泼水.实测_009.mp4"])
        self.assertFalse(os.path.exists(os.path.join(self.box.home, "Desktop", "岚舟成片", "x.mp4")))
        self.assertFalse(os.path.exists(os.path.join(self.box.path("clip"), "x.mp4")))

    def test_a_render_folder_that_is_a_link_is_refused_and_what_it_points_to_is_left(self):
        batch = self.box.batch("VK-0612-lnk", edit_list([video("v1", "VK_a_001.mp4", "p")],
                                                        {"p": {"in": 0, "out": 1}}))
        untouched = sp.link_work_folder_elsewhere(self.box, batch, "v001.part.mp4")
        run = self.render(batch)
        self.assertProtocol(run, ok=False)
        self.assertIn("渲染工作目录不是批次里的普通文件夹", run.last["msg"])
        self.assertTrue(untouched(), "nothing in the folder the link points to is swept or written")

    def test_missing_ffmpeg_is_an_error(self):
        env = dict(self.box.env, PATH=self.box.bin)
        batch = self.box.batch("VK-0612-nof", edit_list([video("v1", "a.mp4", "p")],
                                                        {"p": {"in": 0, "out": 1}}))
        run = sp.run_script("velkor_clip.py", ["render", "--batch", batch], env)
        self.assertProtocol(run, ok=False)
        self.assertIn("找不到 ffmpeg", run.last["msg"])


class StoppedRenderTest(unittest.TestCase):
    """A stop kills the render's whole process group; the delivery folder holds whole clips only."""

    def setUp(self):
        self.box = sp.Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def slow_ffmpeg(self):
        """An ffmpeg that starts writing the clip it encodes and then hangs; other calls pass."""
        real = shutil.which("ffmpeg")
        script = os.path.join(self.box.bin, "ffmpeg-slow")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nfor last in "$@"; do :; done\n'
                    'case "$last" in *.part.mp4) printf "half a clip" > "$last"; exec sleep 60;; esac\n'
                    'exec "%s" "$@"\n' % real)
        os.chmod(script, 0o755)
        return script

    def parts_under(self, folder):
        return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names
                if n.endswith(".part.mp4")]

    def test_a_stop_during_encoding_leaves_no_part_file_in_the_delivery_folder(self):
        batch = self.box.batch("VK-0612-stp", edit_list([video("v1", "VK_a_001.mp4", "p")],
                                                        {"p": {"in": 0, "out": 1}}))
        delivery = os.path.join(self.box.home, "Desktop", "岚舟成片", "VK-0612-stp")
        env = dict(self.box.env, VELKOR_FFMPEG=self.slow_ffmpeg())
        proc = subprocess.Popen([sp.PYTHON, "-u", os.path.join(sp.CLIP_DIR, "velkor_clip.py"),
                                 "render", "--batch", batch], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            end = time.monotonic() + 60
            while not self.parts_under(self.box.dir):
                self.assertIsNone(proc.poll(), "the render ended before it encoded")
                self.assertLess(time.monotonic(), end, "no clip was being encoded")
                time.sleep(0.05)
        finally:
            # what the stop does: the whole group, at once
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        self.assertEqual(self.parts_under(delivery), [])
        self.assertEqual(os.listdir(delivery), [])

        # a part file an older render left in the delivery folder goes with the next render
        with open(os.path.join(delivery, ".VK_old_001.part.mp4"), "w") as f:
            f.write("x")
        run = sp.run_script("velkor_clip.py", ["render", "--batch", batch], self.box.env)
        self.assertEqual(run.last["t"], "done", run.stdout + run.stderr)
        self.assertEqual(os.listdir(delivery), ["VK_a_001.mp4"])
        self.assertEqual(self.parts_under(self.box.dir), [])

    def test_a_delivery_folder_on_another_file_system_gets_the_whole_clip(self):
        import velkor_clip
        folder = self.box.path("out")
        os.makedirs(folder)
        tmp = self.box.path("v001.part.mp4")
        with open(tmp, "w") as f:
            f.write("whole clip")
        real = os.replace
        calls = []

        def replace(a, b):
            calls.append((a, b))
            if a == tmp:
                raise OSError(errno.EXDEV, "cross-device link")
            return real(a, b)

        with mock.patch("velkor_clip.os.replace", side_effect=replace):
            velkor_clip.deliver_file(tmp, os.path.join(folder, "VK_a_001.mp4"))
        self.assertEqual(os.listdir(folder), ["VK_a_001.mp4"])
        with open(os.path.join(folder, "VK_a_001.mp4")) as f:
            self.assertEqual(f.read(), "whole clip")
        self.assertEqual(calls[-1], (os.path.join(folder, ".VK_a_001.part.mp4"),
                                     os.path.join(folder, "VK_a_001.mp4")))


class OpenTest(sp.SharedSandboxTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.record = cls.box.fake_xdg_open()

    def test_open_hands_the_folder_to_xdg_open_as_one_argument(self):
        folder = self.box.path("有 空格 的'目录;$(x)")
        os.makedirs(folder)
        for script in ("velkor_clip.py", "velkor_studio.py"):
            with self.subTest(script=script):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                run = sp.run_script(script, ["open", "--path", folder], self.box.env)
                self.assertProtocol(run)
                self.assertEqual(run.result, {"path": folder})
                self.assertTrue(sp.wait_for(lambda: os.path.exists(self.record)))
                with open(self.record, encoding="utf-8") as f:
                    self.assertEqual(f.read(), folder + "\n")

    def test_open_refuses_what_is_not_a_folder(self):
        for path, text in ((self.box.path("missing"), "目录不存在"), ("-x", "绝对路径"),
                           ("relative", "绝对路径")):
            with self.subTest(path=path):
                run = sp.run_script("velkor_clip.py", ["open", "--path", path], self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])


if __name__ == "__main__":
    unittest.main()
