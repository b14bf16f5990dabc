"""The scripts' replies from speech and vision services: read with a byte limit and a deadline for
the whole reply, against a loopback server whose body never ends or trickles in."""

import json
import os
import socket
import threading
import time
import unittest
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import sidecar_support as sp
import velkor_net as net
import velkor_studio
import velkor_vision
from velkor_proto import ScriptError

KEY = "sk-tts-SECRET-77aa"


class HostileServer:
    """Answers every POST on 127.0.0.1 the way `mode` says:
    "endless": 200 without a length, then 64 KiB pieces until the client leaves;
    "trickle": 200 announcing 1,000 bytes, then one byte every 0.2 s;
    "slow-head": the status line one byte every 0.2 s;
    "slow-error": 401 announcing 1,000 bytes, then one byte every 0.2 s;
    "ok": 200 with {"ok":true}."""

    def __init__(self, mode):
        self.mode = mode
        self.stop = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                try:
                    outer.answer(self)
                except OSError:
                    pass  # the client left

            def log_message(self, *a):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/v1" % self.server.server_address[1]

    def answer(self, h):
        if self.mode == "slow-head":
            for b in b"HTTP/1.1 200 OK\r\n" * 1000:
                if self.stop.wait(0.2):
                    return
                h.wfile.write(bytes([b]))
                h.wfile.flush()
            return
        if self.mode == "ok":
            data = b'{"ok":true}'
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(len(data)))
            h.end_headers()
            h.wfile.write(data)
            return
        h.send_response(401 if self.mode == "slow-error" else 200)
        h.send_header("Content-Type", "audio/mpeg")
        if self.mode == "endless":
            h.send_header("Connection", "close")
        else:
            h.send_header("Content-Length", "1000")
        h.end_headers()
        piece = b"\xff" * 65536
        while not self.stop.is_set():
            if self.mode == "endless":
                h.wfile.write(piece)
            else:
                h.wfile.write(b"x")
                h.wfile.flush()
                self.stop.wait(0.2)

    def close(self):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()


def request(url):
    return urllib.request.Request(url, data=b"{}", method="POST",
                                  headers={"Content-Type": "application/json"})


class FetchTest(unittest.TestCase):
    def serve(self, mode):
        server = HostileServer(mode)
        self.addCleanup(server.close)
        return server

    def test_limits_and_deadline(self):
        cases = [
            ("endless", 1024 * 1024, 30, net.ReplyTooLarge),
            ("trickle", 1024 * 1024, 1, net.ReplyTooSlow),
            ("slow-head", 1024 * 1024, 1, net.ReplyTooSlow),
            ("slow-error", 1024 * 1024, 1, net.ReplyTooSlow),
        ]
        for mode, limit, seconds, error in cases:
            with self.subTest(mode=mode):
                server = self.serve(mode)
                with self.assertRaises(error):
                    net.fetch(request(server.url), limit, seconds)

    def test_a_whole_reply_within_the_limits_is_returned(self):
        server = self.serve("ok")
        self.assertEqual(net.fetch(request(server.url), 11, 30), (b'{"ok":true}', "application/json"))
        with self.assertRaises(net.ReplyTooLarge):
            net.fetch(request(server.url), 10, 30)

    def test_a_refusal_keeps_its_head_and_a_redirect_is_not_followed(self):
        class Redirect(BaseHTTPRequestHandler):
            def do_POST(self):
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:9/elsewhere")
                self.send_header("Content-Length", "5")
                self.end_headers()
                self.wfile.write(b"moved")

            def log_message(self, *a):
                pass

        server = ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        with self.assertRaises(urllib.error.HTTPError) as caught:
            net.fetch(request("http://127.0.0.1:%d/" % server.server_address[1]), 1024, 30)
        self.assertEqual(caught.exception.code, 302)
        self.assertEqual(caught.exception.read(), b"moved")

    def test_a_closed_port_is_a_connection_failure(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        with self.assertRaises(urllib.error.URLError):
            net.fetch(request("http://127.0.0.1:%d/" % port), 1024, 30)


class ScriptRepliesTest(unittest.TestCase, sp.ProtocolAssertions):
    """The speech and vision callers turn both into their own sentences."""

    def serve(self, mode):
        server = HostileServer(mode)
        self.addCleanup(server.close)
        return server

    def test_tts_check_stops_an_endless_reply(self):
        box = sp.Sandbox()
        self.addCleanup(box.cleanup)
        server = self.serve("endless")
        run = sp.run_script("velkor_studio.py", [
            "tts-check", "--provider", "openai", "--endpoint", server.url, "--voice", "alloy"],
            dict(box.env, VELKOR_TTS_APIKEY=KEY))
        self.assertProtocol(run, ok=False)
        self.assertEqual(run.last["msg"], "配音服务的回复超过 32MB，已停止读取")

    def test_speech_reply_deadline(self):
        server = self.serve("trickle")
        old = velkor_studio.TTS_TIMEOUT_SEC
        velkor_studio.TTS_TIMEOUT_SEC = 1
        self.addCleanup(setattr, velkor_studio, "TTS_TIMEOUT_SEC", old)
        with self.assertRaises(ScriptError) as caught:
            velkor_studio._post(server.url, {}, {})
        self.assertEqual(str(caught.exception), "配音服务 1 秒内没答完，已断开")

    def test_vision_reply_limit_and_deadline(self):
        cases = [("endless", 120, "视觉模型接口的回复超过 8MB，已停止读取", False),
                 ("trickle", 1, "视觉模型接口 1 秒内没答完，已断开", True)]
        for mode, seconds, text, retry in cases:
            with self.subTest(mode=mode):
                server = self.serve(mode)
                old = velkor_vision.REQUEST_TIMEOUT_SEC
                velkor_vision.REQUEST_TIMEOUT_SEC = seconds
                try:
                    with self.assertRaises(ScriptError) as caught:
                        velkor_vision.post_json(server.url, "k", {})
                finally:
                    velkor_vision.REQUEST_TIMEOUT_SEC = old
                self.assertEqual(str(caught.exception), text)
                self.assertIs(caught.exception.retry, retry)


if __name__ == "__main__":
    unittest.main()
