"""The studio script: environment, voice check against a loopback speech service, render."""

import json
import os
import re
import unittest

import sidecar_support as sp

MEDIA = None
KEY = "app-7781:tok-SECRET-9f2c"
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in")


def setUpModule():
    global MEDIA
    MEDIA = sp.Media()


def tearDownModule():
    MEDIA.cleanup()


def studio_list(scenes, **extra):
    doc = {
        "product": {"name": "三合一外套", "file": "01_三合一外套"},
        "scenes": scenes,
        "bgm": None,
        "bgm_db": -16,
        "style": {"brand_line": "TORVA 岩序", "cover_tag": "新品实测"},
        "encode": {"fps": 10, "crf": 32},
    }
    doc.update(extra)
    return doc


def scene(img, sub, motion="in", dur=1.5, hook="", hook_sub=""):
    return {"img": img, "src": MEDIA.images[img - 1] if img else "", "dur": dur, "sub": sub,
            "motion": motion, "hook": hook, "hookSub": hook_sub}


class EnvTest(unittest.TestCase, sp.ProtocolAssertions):
    def test_env_reports_ffmpeg_and_no_background_removal(self):
        box = sp.Sandbox()
        self.addCleanup(box.cleanup)
        for env, has_ffmpeg in ((box.env, True), (dict(box.env, PATH=box.bin), False)):
            with self.subTest(ffmpeg=has_ffmpeg):
                run = sp.run_script("velkor_studio.py", ["env"], env)
                self.assertProtocol(run)
                self.assertEqual(sorted(run.result), ["ffmpeg", "notes", "rembg"])
                self.assertIs(run.result["ffmpeg"], has_ffmpeg)
                self.assertIs(run.result["rembg"], False)
                self.assertEqual(bool(run.result["notes"]), not has_ffmpeg)
                if not has_ffmpeg:
                    self.assertIn("ffmpeg", run.result["notes"][0])

    def test_env_reports_background_removal_when_the_module_imports(self):
        box = sp.Sandbox()
        self.addCleanup(box.cleanup)
        run = sp.run_script("velkor_studio.py", ["env"], dict(box.env, PYTHONPATH=STAND_IN))
        self.assertProtocol(run)
        self.assertIs(run.result["rembg"], True)
        self.assertEqual(run.result["notes"], [])


class SpeechTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()
        self.addCleanup(self.box.cleanup)
        self.env = dict(self.box.env, VELKOR_TTS_APIKEY=KEY)

    def speech(self, mode):
        server = sp.FakeSpeech(MEDIA.speech, mode)
        self.addCleanup(server.close)
        return server

    def assertNoKey(self, run):
        for text in (run.stdout, run.stderr):
            self.assertNotIn(KEY, text)
            self.assertNotIn("tok-SECRET-9f2c", text)

    def test_tts_check_speaks_both_request_styles(self):
        for mode, endpoint_path in (("openai", "/v1"), ("doubao", "/api/v1/tts")):
            with self.subTest(provider=mode):
                server = self.speech(mode)
                run = sp.run_script("velkor_studio.py", [
                    "tts-check", "--provider", mode, "--endpoint", server.url + endpoint_path,
                    "--voice", "zh_female_1"], self.env)
                self.assertProtocol(run)
                self.assertNoKey(run)
                self.assertAlmostEqual(run.result["durationSec"], 2.5, delta=0.1)
                self.assertEqual(len(server.requests), 1)
                req = server.requests[0]
                if mode == "openai":
                    self.assertEqual(req["path"], "/v1/audio/speech")
                    self.assertEqual(req["auth"], "Bearer " + KEY)
                    self.assertEqual(req["body"]["voice"], "zh_female_1")
                    self.assertTrue(req["body"]["input"])
                else:
                    self.assertEqual(req["path"], "/api/v1/tts")
                    self.assertEqual(req["auth"], "Bearer;tok-SECRET-9f2c")
                    self.assertEqual(req["body"]["app"]["appid"], "app-7781")
                    self.assertEqual(req["body"]["audio"]["voice_type"], "zh_female_1")

    def test_tts_check_failures_never_show_the_key(self):
        server = self.speech("fail")
        cases = [
            (self.env, ["--provider", "openai", "--endpoint", server.url], "HTTP 401"),
            (self.env, ["--provider", "azure", "--endpoint", server.url], "不支持的配音服务"),
            (self.env, ["--provider", "openai", "--endpoint", "file:///etc/passwd"], "http(s)"),
            (self.env, ["--provider", "doubao", "--endpoint", "ftp://127.0.0.1/"], "http(s)"),
            (dict(self.env, VELKOR_TTS_APIKEY=""), ["--provider", "openai", "--endpoint",
                                                    server.url], "Key 没传进来"),
            (dict(self.env, VELKOR_TTS_APIKEY="abc\r\nX-Evil: 1"),
             ["--provider", "openai", "--endpoint", server.url], "非法字符"),
            (dict(self.env, VELKOR_TTS_APIKEY="no-colon-key"),
             ["--provider", "doubao", "--endpoint", server.url], "appid:token"),
        ]
        for env, args, text in cases:
            with self.subTest(args=args):
                before = len(server.requests)
                run = sp.run_script("velkor_studio.py", ["tts-check", *args, "--voice", "v"], env)
                self.assertProtocol(run, ok=False)
                self.assertNoKey(run)
                self.assertIn(text, run.last["msg"])
                if text != "HTTP 401":
                    self.assertEqual(len(server.requests), before, "nothing is sent")
        # the failing service echoed the key back; the error line carries *** instead
        self.assertIn("***", sp.run_script("velkor_studio.py", [
            "tts-check", "--provider", "openai", "--endpoint", server.url, "--voice", "v"],
            self.env).last["msg"])

    def test_tts_check_fails_when_no_sound_comes_back(self):
        server = self.speech("html")
        run = sp.run_script("velkor_studio.py", [
            "tts-check", "--provider", "openai", "--endpoint", server.url + "/v1",
            "--voice", "alloy"], self.env)
        self.assertProtocol(run, ok=False)
        self.assertNoKey(run)
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(run.last["msg"],
                         "配音服务有回复，但回来的不是能播放的声音——检查服务地址和音色")


class RenderTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()
        self.addCleanup(self.box.cleanup)
        self.delivery = os.path.join(self.box.home, "Desktop", "岚舟成片")

    def render(self, batch, env=None):
        return sp.run_script("velkor_studio.py", ["render", "--batch", batch], env or self.box.env)

    def test_render_without_voice(self):
        scenes = [scene(1, "冬天通勤就穿它", "in", hook="冷不冷？", hook_sub="实测零下五度"),
                  scene(2, "内胆可拆", "left"), scene(3, "三种穿法", "up", dur=2),
                  dict(scene(1, "图没了", "down"), src=self.box.path("gone.png"))]
        doc = studio_list(scenes, bgm=MEDIA.music, prep={"cutout": True, "bg": "#FFFFFF"},
                          product={"name": "外套", "file": "01_../../外套\n"})
        # the batch lies below a folder whose name ffmpeg would read as a numbered pattern
        batch = self.box.batch(os.path.join("资料%d", "ST-0612-k3m"), doc)
        run = self.render(batch)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual(sorted(res), ["deliveryDir", "outputs", "prep", "tts", "verify"])
        self.assertEqual(res["deliveryDir"], os.path.join(self.delivery, "ST-0612-k3m"))
        [out] = res["outputs"]
        self.assertEqual(out["file"], "01_.外套.mp4")
        path = os.path.join(res["deliveryDir"], out["file"])
        self.assertAlmostEqual(sp.duration_of(path), 5.0, delta=0.2)
        self.assertAlmostEqual(out["durationSec"], 5.0, delta=0.2)
        self.assertEqual(out["sizeBytes"], os.path.getsize(path))
        kinds = {s["codec_type"]: s for s in sp.streams_of(path)}
        self.assertEqual((kinds["video"]["width"], kinds["video"]["height"]), (1080, 1920))
        self.assertIn("audio", kinds)
        self.assertEqual(res["prep"]["cutout"], False, "background removal is not available")
        self.assertEqual(res["prep"]["n"], 0)
        self.assertTrue(any("没抠图" in w for w in res["verify"]["warnings"]))
        self.assertIn("第 4 镜的图片找不到，已跳过", res["verify"]["warnings"])
        self.assertEqual(res["tts"], {"enabled": False, "n": 0, "adjustedScenes": []})
        self.assertFalse(os.path.exists(os.path.join(batch, "_render")),
                         "the working folder goes once the video is out")

    def test_cutout_puts_the_cut_product_on_the_background_colour(self):
        log = self.box.path("rembg.jsonl")
        env = dict(self.box.env, PYTHONPATH=STAND_IN, STAND_IN_REMBG_LOG=log)
        # the red image twice, the blue one once: two images are cut, each once
        scenes = [scene(2, "", "in"), scene(3, "", "in"), scene(2, "", "out")]
        batch = self.box.batch("ST-0612-cut", studio_list(
            scenes, style={"brand_line": "", "cover_tag": ""},
            prep={"cutout": True, "bg": "#FFFFFF"}))
        run = self.render(batch, env)
        self.assertProtocol(run)
        res = run.result
        self.assertEqual(res["prep"], {"cutout": True, "n": 2})
        self.assertFalse(any("没抠图" in w for w in res["verify"]["warnings"]))
        with open(log, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual(sorted(c["size"] for c in calls), [[90, 160], [90, 160], [160, 90]])
        # the first frame: the red image's left half was cut away onto white, its right half stays
        frame = self.box.path("frame.rgb")
        sp.ffmpeg("-i", os.path.join(res["deliveryDir"], res["outputs"][0]["file"]),
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", frame)
        with open(frame, "rb") as f:
            pixels = f.read()

        def at(x, y):
            k = (y * 1080 + x) * 3
            return tuple(pixels[k:k + 3])

        left, right = at(400, 960), at(700, 960)
        self.assertTrue(all(c > 220 for c in left), left)
        self.assertTrue(right[0] > 200 and right[1] < 60 and right[2] < 60, right)

    def test_render_with_voice_stretches_scenes_to_their_speech(self):
        server = sp.FakeSpeech(MEDIA.speech, "openai")
        self.addCleanup(server.close)
        tts = {"provider": "openai", "endpoint": server.url + "/v1", "voice": "alloy",
               "speed": 1.1}
        scenes = [scene(1, "第一句", "in", dur=3, hook="看这里"), scene(2, "第二句", "out"),
                  scene(3, "", "right")]
        batch = self.box.batch("ST-0612-v0c", studio_list(scenes, tts=tts))
        env = dict(self.box.env, VELKOR_TTS_APIKEY=KEY)
        run = self.render(batch, env)
        self.assertProtocol(run)
        self.assertNotIn(KEY, run.stdout + run.stderr)
        res = run.result
        self.assertEqual(res["tts"], {"enabled": True, "n": 2, "adjustedScenes": [2]})
        self.assertEqual([r["body"]["input"] for r in server.requests], ["第一句", "第二句"])
        self.assertEqual({r["body"]["speed"] for r in server.requests}, {1.1})
        # 3 s + (2.5 s speech + pad) + 1.5 s
        self.assertAlmostEqual(res["outputs"][0]["durationSec"], 3 + 2.8 + 1.5, delta=0.2)
        with open(os.path.join(batch, "edit_list.json"), encoding="utf-8") as f:
            self.assertNotIn("SECRET", f.read())

        no_key = self.render(batch)
        self.assertProtocol(no_key, ok=False)
        self.assertIn("Key 没传进来", no_key.last["msg"])

    def test_emoji_and_lone_surrogates_in_the_texts_render(self):
        # an emoji hook, and the halves of emoji that a cut inside a surrogate pair leaves: the
        # list holds them as JSON escapes, as the page's JSON text does
        scenes = [scene(1, "冬天通勤\ud83d", "in", hook="😀冷不冷", hook_sub="实测\ude00"),
                  scene(2, "内胆可拆🧥", "left")]
        doc = studio_list(scenes, product={"name": "外套\ud83d", "file": "01_外套\ud83d"},
                          style={"brand_line": "TORVA\udfff", "cover_tag": "新品"})
        text = json.dumps(doc, ensure_ascii=False, indent=1)
        text = re.sub("[\ud800-\udfff]", lambda m: "\\u%04x" % ord(m.group()), text)
        self.assertIn("\\ud83d", text)
        batch = self.box.batch("ST-0612-emj", text)
        run = self.render(batch)
        self.assertProtocol(run)
        [out] = run.result["outputs"]
        self.assertEqual(out["file"], "01_外套.mp4")
        self.assertAlmostEqual(out["durationSec"], 3.0, delta=0.2)

    def test_a_render_folder_that_is_a_link_is_refused_and_what_it_points_to_is_left(self):
        batch = self.box.batch("ST-0612-lnk", studio_list([scene(1, "冬天通勤就穿它")]))
        untouched = sp.link_work_folder_elsewhere(self.box, batch, "scene_01.png")
        run = self.render(batch)
        self.assertProtocol(run, ok=False)
        self.assertIn("渲染工作目录不是批次里的普通文件夹", run.last["msg"])
        self.assertTrue(untouched(), "nothing in the folder the link points to is swept or written")

    def test_bad_studio_lists_fail(self):
        cases = [
            ("unparsable", "{", "成片剪辑单读不了"),
            ("no scenes", studio_list([]), "scenes 为空"),
            ("scene type", studio_list(["x"]), "第 1 镜不是对象"),
            ("fps", dict(studio_list([scene(1, "a")]), encode={"fps": 0, "crf": 19}), "fps"),
            ("no images", studio_list([dict(scene(1, "a"), src="relative.png")]), "图片都用不了"),
        ]
        for name, doc, text in cases:
            with self.subTest(case=name):
                run = self.render(self.box.batch("ST-0612-bad", doc))
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])


if __name__ == "__main__":
    unittest.main()
