#!/usr/bin/env python3
"""Mode 101h in a window on a virtual X server: the real binary runs guest/vesa_window.asm,
which draws through the VESA bank window and with the 2D engine. The window's screenshot
(scaler none, so one screen pixel per source pixel) must equal the picture computed here
from the guest's description and the engine's rules, colour for colour.

vesa_window_e2e.py TARVIK VESAWIN.COM: exits 0 when it matched; 77 (skip) when Xvfb,
xdotool or ImageMagick are missing."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from guest_session import run_cases  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
W, H = 640, 480

CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=surface
[render]
frameskip=0
aspect=false
scaler=none
"""


def picture():
    """Palette indexes of the guest's picture after the engine's operations."""
    p = [[(x ^ y) & 0xFF for x in range(W)] for y in range(H)]
    for y in range(40, 100):
        for x in range(40, 140):
            p[y][x] = 0xC8
    for y in range(50):
        for x in range(120):
            p[20 + y][450 + x] = p[100 + y][x]
    for y in range(200, 232):
        for x in range(200, 264):
            p[y][x] = p[y & 7][x & 7]
    x, y, e = 10, 400, -490
    for _ in range(591):
        p[y][x] = 0xFF
        if e >= 0:
            e -= 100 - (-1080)
            y += 1
        e += 100
        x += 1
    for y in range(50, 100):
        for x in range(300, 350):
            p[y][x] ^= 0x0F
    return p


def colour(i):
    """The DAC entry as the window shows it: six bits times four."""
    return bytes([((5 * i) & 63) * 4, ((13 * i + 7) & 63) * 4, ((21 * i + 14) & 63) * 4])


def vesa_case(start):
    session = start(CONFIG)
    geometry = session.wait_size((W, H))
    ref = os.path.join(session.work, "ref.ppm")
    with open(ref, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        f.write(b"".join(colour(i) for row in picture() for i in row))
    session.expect_picture(geometry, ref)


if __name__ == "__main__":
    sys.exit(run_cases(TARVIK, GUEST, "tarvik_vesa_window_", [("vesa_window", vesa_case)],
                       tools=("import", "compare", "convert")))
