"""Shared pieces of the desktop benchmarks: one program at a time under an Xvfb display of its own,
a loopback beacon listener, the bare-window floor built from bench/floor/floor.cpp, the memory of
a process tree, and a load that keeps every core busy.

Floor and application runs get the same environment: the same (absent) session bus, private
runtime and data folders, and the same renderer setting (CPU painting when the machine has no
graphics device, as the application itself chooses)."""
import contextlib, glob, os, random, subprocess, tempfile, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
ROOT = os.path.dirname(BENCH)
APP = os.path.join(ROOT, "build", "release", "velkor")


def has_gpu_device():
    return bool(glob.glob("/dev/dri/renderD*")) or os.path.exists("/dev/nvidiactl")


def build_floor(work):
    exe = os.path.join(work, "floor")
    subprocess.run(f"g++ -O2 -std=c++20 {BENCH}/floor/floor.cpp -o {exe} "
                   "$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)", shell=True, check=True)
    return exe


def run_env(work, extra=None):
    """A fresh environment for one run: its own runtime and data folders, no session bus."""
    run_dir = tempfile.mkdtemp(dir=work)
    os.chmod(run_dir, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, XDG_DATA_HOME=os.path.join(run_dir, "data"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if not has_gpu_device() and "WEBKIT_SKIA_ENABLE_CPU_RENDERING" not in os.environ:
        env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "1"
    env.update(extra or {})
    return env, run_dir


class Beacons:
    """A loopback listener: GET /<name>?k=v records (time, {k: v}) under name."""

    def __init__(self):
        hits = self.hits = {}

        class H(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                u = urllib.parse.urlparse(self.path)
                hits[u.path.strip("/")] = (time.monotonic(), dict(urllib.parse.parse_qsl(u.query)))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()
        self.port = self.srv.server_address[1]

    def close(self):
        self.srv.shutdown()


def start_xvfb():
    for _ in range(20):
        n = random.randint(300, 900)
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    disp = f":{n}"
    x = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{n}") and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.2)
    return x, disp


def stop(*procs):
    for p in procs:
        p.terminate()
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def tree_mem(pid):
    """(host RSS, tree PSS) in MB."""
    kids = {}
    for line in subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.splitlines():
        p = line.split()
        if len(p) == 2:
            kids.setdefault(int(p[1]), []).append(int(p[0]))
    pids, i = [pid], 0
    while i < len(pids):
        pids += kids.get(pids[i], [])
        i += 1
    pss = host = 0
    for p in pids:
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                if line.startswith("Rss:") and p == pid:
                    host = int(line.split()[1])
        except OSError:
            pass
    return host / 1024, pss / 1024


def run_once(cmd, env, done, limit=60.0, on_ready=None):
    """Starts cmd under a display of its own and polls done() until it returns a value (or the
    limit passes, or the program ends); on_ready(pid, value) runs at that moment. Returns the value."""
    x, disp = start_xvfb()
    env = dict(env, DISPLAY=disp)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    value = None
    try:
        while time.monotonic() - t0 < limit and p.poll() is None:
            value = done(t0)
            if value is not None:
                if on_ready:
                    value = on_ready(p.pid, value)
                break
            time.sleep(0.005)
    finally:
        stop(p, x)
    return value


@contextlib.contextmanager
def all_cores_busy():
    """One spinning process per core for the duration."""
    n = os.cpu_count() or 1
    procs = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(n)]
    try:
        time.sleep(0.3)
        yield n
    finally:
        stop(*procs)


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if len(xs) % 2 else (xs[len(xs) // 2 - 1] + xs[len(xs) // 2]) / 2
