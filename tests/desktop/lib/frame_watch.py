#!/usr/bin/python3
# Watches an area of the screen of $DISPLAY as fast as it can be read, from before the application
# starts until its standard input closes (or `limit` seconds pass). Every frame becomes one JSON line
# on standard output: {"t": wall-clock ms, "black": share of black pixels (the bare root of an Xvfb
# started with -br), "bright": share of light pixels, "dark": share of pixels close to the page's dark
# background}. The first frame of each new kind (bare, dark, light, other) and the last frame are
# kept as PNG files in `out` ("frame-<n>.png", n counting from 0), named in the line as "png".
# Usage: frame_watch.py out x y w h limit
import json
import os
import sys
import threading
import time

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402

DARK_BG = (0x0B, 0x0D, 0x11)
SAMPLES = 4000


def summary(pixbuf):
    data = pixbuf.get_pixels()
    channels = pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    step = max(1, (w * h) // SAMPLES)
    black = bright = dark = n = 0
    for i in range(0, w * h, step):
        y, x = divmod(i, w)
        at = y * stride + x * channels
        r, g, b = data[at], data[at + 1], data[at + 2]
        n += 1
        if r < 4 and g < 4 and b < 4:
            black += 1
        elif (3 * r + 6 * g + b) / 10 > 200:
            bright += 1
        elif abs(r - DARK_BG[0]) + abs(g - DARK_BG[1]) + abs(b - DARK_BG[2]) < 12:
            dark += 1
    return {'black': black / n, 'bright': bright / n, 'dark': dark / n}


def kind(s):
    if s['black'] > 0.9:
        return 'bare'
    if s['bright'] > 0.5:
        return 'light'
    if s['dark'] > 0.5:
        return 'dark'
    return 'other'


def main():
    out, x, y, w, h, limit = sys.argv[1], *map(int, sys.argv[2:6]), float(sys.argv[6])
    os.makedirs(out, exist_ok=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    root = Gdk.get_default_root_window()
    end = time.monotonic() + limit
    last_kind = None
    n = 0
    pixbuf = None
    while not done.is_set() and time.monotonic() < end:
        pixbuf = Gdk.pixbuf_get_from_window(root, x, y, w, h)
        if pixbuf is None:
            continue
        line = {'t': int(time.time() * 1000), 'n': n, **summary(pixbuf)}
        k = kind(line)
        if k != last_kind:
            line['png'] = f'frame-{n}.png'
            pixbuf.savev(os.path.join(out, line['png']), 'png', [], [])
            last_kind = k
        line['kind'] = k
        print(json.dumps(line), flush=True)
        n += 1
    if pixbuf is not None:
        pixbuf.savev(os.path.join(out, 'last.png'), 'png', [], [])
    print(json.dumps({'end': True, 'frames': n}), flush=True)


main()
