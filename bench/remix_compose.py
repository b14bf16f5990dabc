#!/usr/bin/env python3
"""Time of `remix compose` for one 60-second variant cut from 1080x1920 pieces, against one
plain ffmpeg command doing the same cuts and encode with the same settings.

Three 25-second 1080x1920 sources are made first; the variant takes twelve 5-second cuts from
them. Compose and plain runs alternate, so both see the same machine. Prints the medians and
their ratio, and fails when compose takes more than 1.2 times the plain command.

usage: remix_compose.py [--runs N]
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCRIPT = os.path.join(ROOT, "resources", "clip", "velkor_clip.py")
sys.path.insert(0, os.path.join(ROOT, "resources", "clip"))
import velkor_remix as remix  # noqa: E402  the settings compose uses

LIMIT = 1.2
CUT = 5.0


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args], check=True)


def make_sources(folder):
    paths = []
    for k, pattern in enumerate(("testsrc2", "smptehdbars", "testsrc")):
        path = os.path.join(folder, "src%d.mp4" % k)
        ffmpeg("-f", "lavfi", "-i", "%s=size=1080x1920:rate=30:duration=25" % pattern,
               "-f", "lavfi", "-i", "sine=f=%d:d=25" % (300 + 100 * k),
               "-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-c:a", "aac", "-shortest", path)
        paths.append(path)
    return paths


def cuts(paths):
    out = []
    for k in range(12):
        src = paths[k % 3]
        start = (k // 3) * 5.5 + 0.5
        out.append((src, start, start + CUT))
    return out


def plain_command(segments, out):
    args, joins = [], []
    for k, (src, start, end) in enumerate(segments):
        args += ["-ss", "%.3f" % start, "-t", "%.3f" % (end - start), "-i", src]
        joins.append("[%d:v][%d:a]" % (k, k))
    graph = "".join(joins) + "concat=n=%d:v=1:a=1[v][a]" % len(segments)
    return ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", *args, "-filter_complex", graph,
            "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", remix.PRESET, "-crf", str(remix.CRF),
            "-pix_fmt", "yuv420p", "-r", str(remix.FPS), "-c:a", "aac", "-b:a", remix.AUDIO_BITRATE,
            "-movflags", "+faststart", "-y", out]


def timed(cmd):
    t0 = time.monotonic()
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    dt = time.monotonic() - t0
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace"))
        raise SystemExit("run failed: " + " ".join(cmd[:3]))
    return dt


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "default=nw=1:nk=1", path], capture_output=True, check=True)
    return float(out.stdout)


def main():
    runs = 3
    if len(sys.argv) == 3 and sys.argv[1] == "--runs":
        runs = max(1, int(sys.argv[2]))
    work = tempfile.mkdtemp(prefix="velkor-remix-bench-")
    try:
        segments = cuts(make_sources(work))
        plan = os.path.join(work, "plan.json")
        with open(plan, "w", encoding="utf-8") as f:
            json.dump({"variants": [{"id": "V1", "file": "V1.mp4", "res": "1080x1920",
                                     "segments": [{"src": s, "start": a, "end": b, "role": "other"}
                                                  for s, a, b in segments]}]}, f)
        delivery = os.path.join(work, "delivery")
        plain_out = os.path.join(work, "plain.mp4")
        compose_cmd = ["/usr/bin/python3", "-u", SCRIPT, "remix", "compose", "--plan", plan, "--out", delivery]
        compose_times, plain_times = [], []
        for _ in range(runs):
            compose_times.append(timed(compose_cmd))
            plain_times.append(timed(plain_command(segments, plain_out)))
        got = duration(os.path.join(delivery, "V1.mp4"))
        compose_med, plain_med = statistics.median(compose_times), statistics.median(plain_times)
        ratio = compose_med / plain_med
        print("remix compose, 60 s variant from 1080x1920 pieces (%d runs each, alternating)" % runs)
        print("  variant duration  %.2f s" % got)
        print("  compose median    %.2f s  (%s)" % (compose_med, ", ".join("%.2f" % t for t in compose_times)))
        print("  plain ffmpeg      %.2f s  (%s)" % (plain_med, ", ".join("%.2f" % t for t in plain_times)))
        print("  ratio             %.3f  (limit %.1f)" % (ratio, LIMIT))
        if abs(got - 60.0) > 0.5:
            print("FAIL: the variant is %.2f s long, not 60" % got)
            return 1
        if ratio > LIMIT:
            print("FAIL: compose is slower than %.1f x the plain command" % LIMIT)
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
