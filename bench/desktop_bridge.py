#!/usr/bin/env python3
"""The page bridge of the real window against the bare-window floor (bench/floor), in one run.

Round trip: the floor's page awaits 2,000 echo calls of its message handler in a row and beacons
the mean; the application's page (a test script) awaits 2,000 `get_capture` calls in a row through
`window.__VELKOR_IPC__` and beacons the mean the same way. Batches are timed, not single calls:
the page clock is coarse. Events: the application's page listens, asks the desktop layer's test
command to emit small `llm-delta`-shaped events, and beacons the rate at which they arrive, whether
all arrived and whether in order,
and how long the first event took: the command carries all N payloads into the native side,
which reads them before the first is emitted. Floor and application runs alternate, first on a quiet machine,
then with one spinning process per core; each application figure is divided by the floor figure of
its own pair, and the median of those ratios is reported.

usage: desktop_bridge.py [--runs N] [--events N]
"""
import os, shutil, sys, tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from desktop_runs import APP, Beacons, all_cores_busy, build_floor, median, run_env, run_once  # noqa: E402

CALLS = 2000


def page_script(port, events):
    return f"""(async () => {{
  const B = 'http://127.0.0.1:{port}/';
  const beacon = (path) => fetch(B + path, {{ mode: 'no-cors' }}).catch(() => {{}});
  const ipc = window.__VELKOR_IPC__;
  const t0 = performance.now();
  for (let i = 0; i < {CALLS}; i++) await ipc.invoke('get_capture', {{ kind: 'transcript' }});
  const mean = (performance.now() - t0) * 1000 / {CALLS};
  await beacon('rtt?p50=' + mean.toFixed(1));
  const N = {events};
  let got = 0, inOrder = true, finish, first = 0;
  const done = new Promise((r) => (finish = r));
  await ipc.listen('bench-event', (p) => {{
    if (got === 0) first = performance.now() - t1;
    if (p.delta !== 'piece ' + got) inOrder = false;
    if (++got === N) finish();
  }});
  const payloads = Array.from({{ length: N }}, (_, i) => ({{ callId: 'r_bench_1', kind: 'content', delta: 'piece ' + i }}));
  const t1 = performance.now();
  await ipc.invoke('test:emit', {{ event: 'bench-event', payloads }});
  await done;
  const secs = (performance.now() - t1) / 1000;
  await beacon('events?rate=' + Math.round(N / secs) + '&first=' + Math.round(first) + '&got=' + got + '&inOrder=' + inOrder);
}})();"""


def floor_rtt(floor, work):
    b = Beacons()
    try:
        env, _ = run_env(work, {"FLOOR_BEACON_PORT": str(b.port)})
        got = run_once([floor], env, lambda t0: b.hits.get("rtt"))
        return float(got[1]["p50"]) if got else None
    finally:
        b.close()


def app_run(work, events):
    b = Beacons()
    try:
        env, run_dir = run_env(work)
        script = os.path.join(run_dir, "bench.js")
        with open(script, "w") as f:
            f.write(page_script(b.port, events))
        env["VELKOR_TEST_SCRIPT"] = script
        got = run_once([APP], env, lambda t0: b.hits.get("events"))
        if not got or "rtt" not in b.hits:
            return None
        ev = got[1]
        if ev.get("got") != str(events) or ev.get("inOrder") != "true":
            sys.exit(f"events lost or out of order: {ev}")
        return float(b.hits["rtt"][1]["p50"]), float(ev["rate"]), float(ev["first"])
    finally:
        b.close()


def measure(floor, work, runs, events, label):
    ratios, floors, apps, rates, firsts = [], [], [], [], []
    for _ in range(runs):
        f = floor_rtt(floor, work)
        a = app_run(work, events)
        if f is None or a is None:
            print(f"{label}: a run did not finish", file=sys.stderr)
            continue
        floors.append(f)
        apps.append(a[0])
        rates.append(a[1])
        firsts.append(a[2])
        ratios.append(a[0] / f)
    if not ratios:
        sys.exit(f"{label}: no run finished")
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"{label:6} load={load}  runs={len(ratios)}  floor_echo_us={median(floors):.0f}  get_capture_us={median(apps):.0f}  "
          f"ratio={median(ratios):.2f}  events_per_s={median(rates):.0f}  first_event_ms={median(firsts):.0f}")
    return median(ratios), median(rates)


def main():
    runs, events = 5, 100000
    a = sys.argv[1:]
    while a:
        if a[0] == "--runs":
            runs = int(a[1])
        elif a[0] == "--events":
            events = int(a[1])
        else:
            sys.exit(__doc__)
        a = a[2:]
    if not os.path.exists(APP):
        sys.exit(f"build the release first: {APP} is missing")
    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        floor = build_floor(work)
        quiet = measure(floor, work, runs, events, "quiet")
        with all_cores_busy() as n:
            busy = measure(floor, work, runs, events, f"busy{n}")
        print(f"goals: round trip <= 1.5x quiet ({quiet[0]:.2f}), <= 2x busy ({busy[0]:.2f}); "
              f">= 50000 events/s ({quiet[1]:.0f} quiet, {busy[1]:.0f} busy)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
