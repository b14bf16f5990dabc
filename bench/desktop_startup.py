#!/usr/bin/env python3
"""Start-up time and memory of the application against a bare GTK + WebKitGTK window (the floor).

Each run starts one program under an Xvfb display of its own and measures
  - the time from starting the process to its page having loaded and painted: the floor beacons
    /paint to a loopback listener after two animation frames; the application touches the file
    named by VELKOR_LOADED_FILE two animation frames after the main page's load event;
  - the memory at that moment: the resident set of the native process, and the proportional set
    of its whole process tree (the web processes included).
Floor and application runs alternate, so both see the same machine. Prints the medians and the
application's ratios to the floor.

usage: desktop_startup.py [--runs N]
"""
import os, random, shutil, statistics, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
APP = os.path.join(ROOT, "build", "release", "velkor")
LIMIT = 30.0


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


class Beacon(BaseHTTPRequestHandler):
    hits = {}

    def log_message(self, *a):
        pass

    def do_GET(self):
        Beacon.hits[self.path.split("?")[0].strip("/")] = time.monotonic()
        self.send_response(204)
        self.end_headers()


def start_xvfb():
    disp = f":{random.randint(300, 900)}"
    x = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = f"/tmp/.X11-unix/X{disp[1:]}"
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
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


def run_once(cmd, env, ready):
    x, disp = start_xvfb()
    env = dict(env, DISPLAY=disp)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = None
    while time.monotonic() - t0 < LIMIT and p.poll() is None:
        at = ready()
        if at:
            result = ((at - t0) * 1000, *tree_mem(p.pid))
            break
        time.sleep(0.005)
    stop(p, x)
    return result


def measure_floor(exe):
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Beacon)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    Beacon.hits.clear()
    env = dict(os.environ, FLOOR_BEACON_PORT=str(srv.server_address[1]))
    try:
        return run_once([exe], env, lambda: Beacon.hits.get("paint"))
    finally:
        srv.shutdown()


def measure_app(work):
    run_dir = tempfile.mkdtemp(dir=work)
    os.chmod(run_dir, 0o700)
    mark = os.path.join(run_dir, "loaded")
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, XDG_DATA_HOME=os.path.join(run_dir, "data"),
               VELKOR_LOADED_FILE=mark)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return run_once([APP], env, lambda: time.monotonic() if os.path.exists(mark) else None)


def main():
    runs = 5
    a = sys.argv[1:]
    if a[:1] == ["--runs"]:
        runs = int(a[1])
    if not os.path.exists(APP):
        sys.exit(f"build the release first: {APP} is missing")
    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        floor = os.path.join(work, "floor")
        subprocess.run(f"g++ -O2 -std=c++20 {HERE}/floor/floor.cpp -o {floor} "
                       "$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)", shell=True, check=True)
        got = {"floor": [], "app": []}
        for _ in range(runs):
            got["floor"].append(measure_floor(floor))
            got["app"].append(measure_app(work))
        med = {}
        for name, rows in got.items():
            rows = [r for r in rows if r]
            if not rows:
                sys.exit(f"{name}: no run reached its loaded page")
            med[name] = [statistics.median(col) for col in zip(*rows)]
            print(f"{name:5}  runs={len(rows)}  start_to_loaded_ms={med[name][0]:.0f}  "
                  f"host_rss_mb={med[name][1]:.0f}  tree_pss_mb={med[name][2]:.0f}")
        f, p = med["floor"], med["app"]
        print(f"ratio  start_to_loaded={p[0] / f[0]:.2f}  host_rss={p[1] / f[1]:.2f}  tree_pss={p[2] / f[2]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
