"""The vision timeline of the clip script against a loopback chat-completions fake."""

import base64
import io
import json
import os
import re
import shutil
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image

import sidecar_support as sp

KEY = "sk-mm-SECRET-51d0"
LABELS = ["0:%02d" % s for s in range(1, 16, 2)]   # 8 frames of a 16 s recording
VIDEO = None


def setUpModule():
    global VIDEO
    VIDEO = tempfile.mkdtemp(prefix="velkor-mm-")
    sp.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=4:duration=16", "-c:v", "libx264",
              "-preset", "ultrafast", os.path.join(VIDEO, "live.mp4"))


def tearDownModule():
    shutil.rmtree(VIDEO, ignore_errors=True)


class FakeVision:
    """Chat completions on 127.0.0.1. mode "ok": describes each frame, with times on the first
    reply and as a numbered list on later ones; "unauthorized": 401 echoing the Authorization
    header; "flaky": one 503 first, then as "ok"; "no-model": 404 saying the model asked for
    does not exist."""

    def __init__(self, mode="ok"):
        self.mode = mode
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                outer.requests.append({"path": self.path, "auth": self.headers.get("Authorization"),
                                       "body": body})
                if outer.mode == "unauthorized":
                    return self.answer(401, {"error": "bad key " + str(self.headers.get("Authorization"))})
                if outer.mode == "no-model":
                    return self.answer(404, {"error": {
                        "message": "The model `%s` does not exist" % body.get("model"),
                        "type": "invalid_request_error", "code": "model_not_found"}})
                if outer.mode == "flaky" and len(outer.requests) == 1:
                    return self.answer(503, {"error": "busy"})
                text = body["messages"][1]["content"][0]["text"]
                labels = re.findall(r"\[(\d+:\d{2})\]", text.split("\n")[0])
                if len(outer.requests) == 1 or outer.mode == "flaky":
                    reply = "\n".join("[%s] 画面%s" % (x, x) for x in labels)
                else:
                    reply = "\n".join("%d. 画面%s" % (k + 1, x) for k, x in enumerate(labels))
                self.answer(200, {"choices": [{"message": {"role": "assistant", "content": reply}}],
                                  "usage": {"prompt_tokens": 900, "completion_tokens": 100,
                                            "total_tokens": 1000}})

            def answer(self, status, doc):
                data = json.dumps(doc, ensure_ascii=False).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d/api/v4/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class MmSelectTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()
        self.addCleanup(self.box.cleanup)
        self.out = self.box.path("clip", "mm", "1x2y3z_live.mp4")
        os.makedirs(self.out)
        self.transcript = os.path.join(self.out, "_transcript.json")
        with open(self.transcript, "w", encoding="utf-8") as f:
            json.dump({"segments": [{"start": 0, "end": 4, "text": "这件外套很暖"},
                                    {"start": 14.5, "end": 15.5, "text": "三百五十九到手"}]},
                      f, ensure_ascii=False)

    def fake(self, mode="ok"):
        server = FakeVision(mode)
        self.addCleanup(server.close)
        return server

    def select(self, env):
        return sp.run_script("velkor_clip.py", [
            "mm-select", "--src", os.path.join(VIDEO, "live.mp4"), "--out", self.out,
            "--transcript", self.transcript, "--max-chars", "8000"], env)

    def env(self, server, **extra):
        return dict(self.box.env, VELKOR_MM_KEY=" " + KEY + " ", VELKOR_MM_BASE=server.base, **extra)

    def assertNoKey(self, run):
        self.assertNotIn(KEY, run.stdout + run.stderr)

    def test_frames_go_to_the_model_and_the_timeline_is_written(self):
        server = self.fake()
        run = self.select(self.env(server))
        self.assertProtocol(run)
        self.assertNoKey(run)

        self.assertEqual([len(r["body"]["messages"][1]["content"]) - 1 for r in server.requests], [6, 2])
        for req in server.requests:
            self.assertEqual(req["path"], "/api/v4/chat/completions")
            self.assertEqual(req["auth"], "Bearer " + KEY)
            for part in req["body"]["messages"][1]["content"][1:]:
                url = part["image_url"]["url"]
                self.assertTrue(url.startswith("data:image/jpeg;base64,"))
                image = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1])))
                self.assertEqual((image.format, image.size), ("JPEG", (96, 64)))
        first, second = (r["body"]["messages"][1]["content"][0]["text"] for r in server.requests)
        self.assertIn("、".join("[%s]" % x for x in LABELS[:6]), first)
        self.assertIn("这件外套很暖", first)
        self.assertNotIn("三百五十九到手", first)
        self.assertIn("三百五十九到手", second)

        with open(os.path.join(self.out, "mm_timeline.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "".join("[%s] 画面%s\n" % (x, x) for x in LABELS))
        self.assertEqual(run.result["frames"], 8)
        self.assertEqual(run.result["tokens"], 2000)

        stages = [(r["phase"], r["done"], r["total"]) for r in run.records if r["t"] == "stage" and "phase" in r]
        logged = [json.loads(r["msg"][len("MM_PROGRESS "):]) for r in run.records
                  if r["t"] == "log" and r["msg"].startswith("MM_PROGRESS ")]
        self.assertEqual([(x["phase"], x["done"], x["total"]) for x in logged], stages)
        self.assertEqual(stages[-1], ("vision", 8, 8))
        self.assertIn(("frames", 8, 8), stages)
        self.assertIn("约 2000 token", [r["msg"] for r in run.records if r["t"] == "log"][-1])

    def test_a_busy_service_is_asked_once_more(self):
        server = self.fake("flaky")
        run = self.select(self.env(server))
        self.assertProtocol(run)
        self.assertEqual(len(server.requests), 3)
        self.assertTrue(any(r["t"] == "log" and "重试" in r["msg"] for r in run.records))

    def test_a_base_without_the_vision_model_is_told_in_a_sentence(self):
        server = self.fake("no-model")
        run = self.select(self.env(server))
        self.assertProtocol(run, ok=False)
        self.assertNoKey(run)
        self.assertTrue(run.last["msg"].startswith(
            "这个接口地址不提供视觉模型 glm-4v-flash（HTTP 404）：看画面选片只用这个模型，"
            "到设置里换成提供它的接口地址"), run.last["msg"])
        self.assertEqual(len(server.requests), 1)
        self.assertFalse(os.path.exists(os.path.join(self.out, "mm_timeline.md")))

    def test_failures_write_no_timeline_and_never_show_the_key(self):
        server = self.fake("unauthorized")
        run = self.select(self.env(server))
        self.assertProtocol(run, ok=False)
        self.assertNoKey(run)
        self.assertIn("视觉模型接口返回 HTTP 401", run.last["msg"])
        self.assertIn("***", run.last["msg"])
        self.assertEqual(len(server.requests), 1, "an refused key is not tried again")
        cases = [
            (dict(self.box.env, VELKOR_MM_BASE=server.base), "VELKOR_MM_KEY 为空"),
            (dict(self.box.env, VELKOR_MM_KEY=KEY), "VELKOR_MM_BASE 为空"),
            (dict(self.box.env, VELKOR_MM_KEY=KEY, VELKOR_MM_BASE="file:///etc"), "http(s)"),
            (dict(self.box.env, VELKOR_MM_KEY=KEY + "\nX: 1", VELKOR_MM_BASE=server.base), "非法字符"),
        ]
        for env, text in cases:
            with self.subTest(text=text):
                run = self.select(env)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])
                self.assertNoKey(run)
        self.assertEqual(len(server.requests), 1, "nothing is sent")
        self.assertFalse(os.path.exists(os.path.join(self.out, "mm_timeline.md")))


if __name__ == "__main__":
    unittest.main()
