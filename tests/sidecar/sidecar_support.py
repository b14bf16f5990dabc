"""Helpers for the sidecar tests: running a script, checking its output lines, tiny media
made with ffmpeg, a loopback speech service, a recording stand-in for xdg-open."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIP_DIR = os.path.join(ROOT, "resources", "clip")
if CLIP_DIR not in sys.path:
    sys.path.insert(0, CLIP_DIR)

PYTHON = "/usr/bin/python3"
TERMINAL = ("done", "error")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args],
                   check=True)


def duration_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "default=nw=1:nk=1", path], capture_output=True, check=True)
    return float(out.stdout.decode().strip())


def streams_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height",
                          "-of", "json", path], capture_output=True, check=True)
    return json.loads(out.stdout)["streams"]


class Media:
    """Tiny media made once per test module."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velkor-media-")
        # 2 s of test pattern with a tone and a silent gap from 0.6 s to 1.6 s
        self.video = os.path.join(self.dir, "src.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
               "-f", "lavfi", "-i", "sine=f=440:d=2",
               "-af", "volume=enable='between(t,0.6,1.6)':volume=0",
               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", self.video)
        self.mute = os.path.join(self.dir, "mute.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
               "-c:v", "libx264", "-preset", "ultrafast", self.mute)
        self.images = []
        for k, src in enumerate(("testsrc2=size=120x120", "color=c=red:s=90x160",
                                 "color=c=blue:s=160x90")):
            path = os.path.join(self.dir, "img%d.png" % (k + 1))
            ffmpeg("-f", "lavfi", "-i", src, "-frames:v", "1", path)
            self.images.append(path)
        self.music = os.path.join(self.dir, "music.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=f=300:d=1", "-ar", "8000", self.music)
        # the speech the fake service hands out: 2.5 s, longer than a 1.5 s scene
        self.speech = os.path.join(self.dir, "speech.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=f=500:d=2.5", "-ar", "8000", "-ac", "1", self.speech)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Sandbox:
    """A temporary home (desktop folder, xdg config) and the environment for a run."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velkor-sidecar-")
        self.home = os.path.join(self.dir, "home")
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        self.env = dict(os.environ)
        for name in list(self.env):
            if name.startswith("VELKOR_") or name.startswith("XDG_"):
                del self.env[name]
        self.env.update({"HOME": self.home, "XDG_CONFIG_HOME": self.config,
                         "PYTHONIOENCODING": "utf-8:replace", "no_proxy": "127.0.0.1,localhost",
                         "NO_PROXY": "127.0.0.1,localhost",
                         "PATH": self.bin + os.pathsep + os.environ.get("PATH", "")})

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def batch(self, name, edit_list):
        folder = self.path("clip", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "edit_list.json"), "w", encoding="utf-8") as f:
            if isinstance(edit_list, str):
                f.write(edit_list)
            else:
                json.dump(edit_list, f, ensure_ascii=False, indent=1)
        return folder

    def fake_xdg_open(self):
        """xdg-open stand-in that writes its arguments, one a line, into a file."""
        record = self.path("xdg-open.args")
        script = os.path.join(self.bin, "xdg-open")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s.tmp"\n'
                    'mv "%s.tmp" "%s"\n' % (record, record, record))
        os.chmod(script, 0o755)
        return record

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def link_work_folder_elsewhere(box, batch, file_name):
    """Plants <batch>/_render as a link to another batch's work folder that holds one file; returns
    a check that the other folder still holds only that file, unchanged."""
    other = box.path("other_batch", "_render")
    os.makedirs(other)
    text = "another render's " + file_name
    with open(os.path.join(other, file_name), "w", encoding="utf-8") as f:
        f.write(text)
    os.symlink(other, os.path.join(batch, "_render"))

    def untouched():
        if os.listdir(other) != [file_name]:
            return False
        with open(os.path.join(other, file_name), encoding="utf-8") as f:
            return f.read() == text
    return untouched


class Run:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout = proc.stdout.decode("utf-8")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.lines = [line for line in self.stdout.split("\n") if line.strip()]
        self.records = [json.loads(line) for line in self.lines]

    @property
    def last(self):
        return self.records[-1] if self.records else None

    @property
    def result(self):
        return self.last["result"]


def run_script(script, args, env, timeout=120):
    proc = subprocess.run([PYTHON, "-u", os.path.join(CLIP_DIR, script), *args], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Run(proc)


class ProtocolAssertions:
    """Mixed into TestCase: the output-line rules every run must keep."""

    def assertProtocol(self, run, ok=True):
        for line, rec in zip(run.lines, run.records):
            self.assertIsInstance(rec, dict, line)
            self.assertEqual(line, json.dumps(rec, ensure_ascii=False, separators=(",", ":")),
                             "each line is one compact JSON object")
            self.assertIn(rec.get("t"), ("stage", "log", "done", "error"), line)
            if rec["t"] == "stage":
                self.assertTrue(0 <= rec["pct"] <= 1, line)
                self.assertIsInstance(rec["msg"], str)
            if rec["t"] == "log":
                self.assertIsInstance(rec["msg"], str)
        terminal = [r for r in run.records if r["t"] in TERMINAL]
        self.assertEqual(len(terminal), 1, run.stdout + run.stderr)
        self.assertIs(run.last, terminal[0], "the done or error record comes last")
        if ok:
            self.assertEqual(run.last["t"], "done", run.stdout + run.stderr)
            self.assertEqual(run.code, 0)
        else:
            self.assertEqual(run.last["t"], "error", run.stdout + run.stderr)
            self.assertIsInstance(run.last["msg"], str)
            self.assertNotEqual(run.code, 0)



class SharedSandboxTest(unittest.TestCase, ProtocolAssertions):
    """A TestCase whose tests share one Sandbox, cls.box: made before the first, removed after the last."""

    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()

    @classmethod
    def tearDownClass(cls):
        cls.box.cleanup()


class FakeSpeech:
    """A speech service on 127.0.0.1 speaking both request styles.

    mode "openai": answers the audio bytes; "doubao": answers JSON with base64 audio;
    "fail": answers 401 with a body that echoes the Authorization header; "html": answers 200
    with a web page instead of sound.
    """

    def __init__(self, audio_path, mode="openai"):
        with open(audio_path, "rb") as f:
            self.audio = f.read()
        self.mode = mode
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"{}")
                outer.requests.append({"path": self.path, "auth": self.headers.get("Authorization"),
                                       "body": body})
                if outer.mode == "fail":
                    data = ("bad key: " + str(self.headers.get("Authorization"))).encode()
                    self.send_response(401)
                    self.send_header("Content-Type", "text/plain")
                elif outer.mode == "html":
                    data = "<!doctype html><html><body>欢迎访问</body></html>".encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                elif outer.mode == "doubao":
                    import base64
                    data = json.dumps({"code": 3000, "message": "Success",
                                       "data": base64.b64encode(outer.audio).decode()}).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                else:
                    data = outer.audio
                    self.send_response(200)
                    self.send_header("Content-Type", "audio/mpeg")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def wait_for(predicate, timeout=60.0):
    """Wait until predicate() is true (polled), or fail after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
