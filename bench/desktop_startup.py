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
beacons where its start went, counted from the page's navigation start: the document parsed, the
module evaluated (DOMContentLoaded starts), its DOMContentLoaded and load events, its first contentful paint, when the native side ran the script after the load, and
the two frames after that (the moment the loaded mark is touched); the time before the navigation
is the start-to-loaded figure less the last of these. The floor's page reports when it painted,
counted the same way.

With --against EXE every round also runs EXE (another build of the application, e.g. the one before a
change) right after the floor, in the same environment, and reports its ratios and the application's
figures divided by EXE's (paired per round), so a change is measured before/after in one run.

usage: desktop_startup.py [--runs N] [--phases N] [--against EXE]
"""
import os, shutil, sys, tempfile, time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from desktop_runs import APP, Beacons, build_floor, median, run_env, run_once, tree_mem  # noqa: E402


FLOOR_PAINT_FROM_NAVIGATION = []


def measure_floor(exe, work):
    b = Beacons()
    try:
        env, _ = run_env(work, {"FLOOR_BEACON_PORT": str(b.port)})
        got = run_once([exe], env, lambda t0: b.hits.get("paint") and (b.hits["paint"][0] - t0) * 1000,
                       limit=30, on_ready=lambda pid, ms: (ms, *tree_mem(pid)))
        if got:
            FLOOR_PAINT_FROM_NAVIGATION.append(float(b.hits["paint"][1].get("t", "nan")))
        return got
    finally:
        b.close()


def measure_app(work, exe=APP):
    env, run_dir = run_env(work)
    mark = os.path.join(run_dir, "loaded")
    env["VELKOR_LOADED_FILE"] = mark
    return run_once([exe], env, lambda t0: (time.monotonic() - t0) * 1000 if os.path.exists(mark) else None,
                    limit=30, on_ready=lambda pid, ms: (ms, *tree_mem(pid)))


PHASES_SCRIPT = """
(async () => {
  const ran = performance.now();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t = performance.timing;
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const o = { parsed: t.domInteractive - t.navigationStart, dcl_start: t.domContentLoadedEventStart - t.navigationStart,
              dcl: t.domContentLoadedEventEnd - t.navigationStart,
              load: t.loadEventEnd - t.navigationStart, fcp: fcp ? fcp.startTime : -1, ran, painted: performance.now() };
  fetch('http://127.0.0.1:%d/phases?' + new URLSearchParams(o));
})();
"""


def measure_phases(work, exe=APP):
    b = Beacons()
    try:
        env, run_dir = run_env(work)
        script = os.path.join(run_dir, "phases.js")
        with open(script, "w") as f:
            f.write(PHASES_SCRIPT % b.port)
        env["VELKOR_TEST_SCRIPT"] = script
        got = run_once([exe], env, lambda t0: b.hits.get("phases") and b.hits["phases"][1], limit=30)
        if not got:
            return None
        v = {k: float(x) for k, x in got.items()}
        return {"parsed": v["parsed"], "module_ran": v["dcl_start"], "dom_ready": v["dcl"], "load": v["load"], "first_paint": v["fcp"],
                "script_ran": v["ran"], "marked": v["painted"]}
    finally:
        b.close()


def main():
    runs, phases, against = 7, 0, None
    a = sys.argv[1:]
    while a:
        if a[0] == "--runs":
            runs = int(a[1])
        elif a[0] == "--phases":
            phases = int(a[1])
        elif a[0] == "--against":
            against = os.path.abspath(a[1])
        else:
            sys.exit(__doc__)
        a = a[2:]
    if not os.path.exists(APP):
        sys.exit(f"build the release first: {APP} is missing")
    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        floor = build_floor(work)
        rounds = []
        for _ in range(runs):
            f = measure_floor(floor, work)
            o = measure_app(work, against) if against else None
            p = measure_app(work)
            if f and p and (o or not against):
                rounds.append((f, p, o))
        if not rounds:
            sys.exit("no pair of runs reached its loaded page")
        names = ("start_to_loaded_ms", "host_rss_mb", "tree_pss_mb")
        who = [("floor", 0), ("app", 1)] + ([("other", 2)] if against else [])
        for name, k in who:
            print(f"{name:5}  runs={len(rounds)}  " +
                  "  ".join(f"{n}={median([r[k][i] for r in rounds]):.0f}" for i, n in enumerate(names)))
        line = "paired ratio (median)  start_to_loaded={:.2f}  host_rss={:.2f}  tree_pss={:.2f}"
        ratio = lambda a, b: [median([r[a][i] / r[b][i] for r in rounds]) for i in range(3)]
        print(line.format(*ratio(1, 0)))
        if against:
            print(("other " + line).format(*ratio(2, 0)))
            print(("app/other " + line).format(*ratio(1, 2)))
        print("load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
        if phases and FLOOR_PAINT_FROM_NAVIGATION:
            print(f"floor painted (median, ms from the navigation)  {median(FLOOR_PAINT_FROM_NAVIGATION):.0f}")
        for label, exe in [("app", APP)] + ([("other", against)] if against else []):
            got = [r for r in (measure_phases(work, exe) for _ in range(phases)) if r]
            if got:
                print(f"{label} phases (median of {len(got)}, ms from the navigation)  " +
                      "  ".join(f"{k}={median([r[k] for r in got]):.0f}" for k in got[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
