#!/usr/bin/env python3
"""Start-up time and memory of the application against a bare GTK + WebKitGTK window (the floor).

Each run starts one program under an Xvfb display of its own and measures
  - the time from starting the process to its page having loaded and painted: the floor beacons
    /paint to a loopback listener after two animation frames; the application touches the file
    named by VELKOR_LOADED_FILE two animation frames after the main page's load event;
  - the memory at that moment: the resident set of the native process, and the proportional set
    of its whole process tree (the web processes included).
Each application run is paired with a floor run just before it, in the same environment (the same
absent session bus, private runtime and data folders, the same renderer setting); every figure of
the application is divided by its partner's, and the median of these paired ratios is reported.

With --phases N the application runs N more times with a page script (through its test hook) that
beacons where its start went, counted from the page's navigation start: its DOMContentLoaded and
load events, its first contentful paint, when the native side ran the script after the load, and
the two frames after that (the moment the loaded mark is touched); the time before the navigation
is the start-to-loaded figure less the last of these.

usage: desktop_startup.py [--runs N] [--phases N]
"""
import os, shutil, sys, tempfile, time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from desktop_runs import APP, Beacons, build_floor, median, run_env, run_once, tree_mem  # noqa: E402


def measure_floor(exe, work):
    b = Beacons()
    try:
        env, _ = run_env(work, {"FLOOR_BEACON_PORT": str(b.port)})
        return run_once([exe], env, lambda t0: b.hits.get("paint") and (b.hits["paint"][0] - t0) * 1000,
                        limit=30, on_ready=lambda pid, ms: (ms, *tree_mem(pid)))
    finally:
        b.close()


def measure_app(work):
    env, run_dir = run_env(work)
    mark = os.path.join(run_dir, "loaded")
    env["VELKOR_LOADED_FILE"] = mark
    return run_once([APP], env, lambda t0: (time.monotonic() - t0) * 1000 if os.path.exists(mark) else None,
                    limit=30, on_ready=lambda pid, ms: (ms, *tree_mem(pid)))


PHASES_SCRIPT = """
(async () => {
  const ran = performance.now();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t = performance.timing;
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const o = { dcl: t.domContentLoadedEventEnd - t.navigationStart,
              load: t.loadEventEnd - t.navigationStart, fcp: fcp ? fcp.startTime : -1, ran, painted: performance.now() };
  fetch('http://127.0.0.1:%d/phases?' + new URLSearchParams(o));
})();
"""


def measure_phases(work):
    b = Beacons()
    try:
        env, run_dir = run_env(work)
        script = os.path.join(run_dir, "phases.js")
        with open(script, "w") as f:
            f.write(PHASES_SCRIPT % b.port)
        env["VELKOR_TEST_SCRIPT"] = script
        got = run_once([APP], env, lambda t0: b.hits.get("phases") and b.hits["phases"][1], limit=30)
        if not got:
            return None
        v = {k: float(x) for k, x in got.items()}
        return {"dom_ready": v["dcl"], "load": v["load"], "first_paint": v["fcp"],
                "script_ran": v["ran"], "marked": v["painted"]}
    finally:
        b.close()


def main():
    runs, phases = 7, 0
    a = sys.argv[1:]
    while a:
        if a[0] == "--runs":
            runs = int(a[1])
        elif a[0] == "--phases":
            phases = int(a[1])
        else:
            sys.exit(__doc__)
        a = a[2:]
    if not os.path.exists(APP):
        sys.exit(f"build the release first: {APP} is missing")
    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        floor = build_floor(work)
        pairs = []
        for _ in range(runs):
            f = measure_floor(floor, work)
            p = measure_app(work)
            if f and p:
                pairs.append((f, p))
        if not pairs:
            sys.exit("no pair of runs reached its loaded page")
        names = ("start_to_loaded_ms", "host_rss_mb", "tree_pss_mb")
        for who, k in (("floor", 0), ("app", 1)):
            print(f"{who:5}  runs={len(pairs)}  " +
                  "  ".join(f"{n}={median([pr[k][i] for pr in pairs]):.0f}" for i, n in enumerate(names)))
        ratios = [median([pr[1][i] / pr[0][i] for pr in pairs]) for i in range(3)]
        print("paired ratio (median)  start_to_loaded={:.2f}  host_rss={:.2f}  tree_pss={:.2f}".format(*ratios))
        print("load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
        got = [r for r in (measure_phases(work) for _ in range(phases)) if r]
        if got:
            print(f"app phases (median of {len(got)}, ms from the navigation)  " +
                  "  ".join(f"{k}={median([r[k] for r in got]):.0f}" for k in got[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
