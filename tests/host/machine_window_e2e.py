#!/usr/bin/env python3
"""The older adapters in a window on a virtual X server: the real binary started with
"-machine cga|hercules|tandy|pcjr" runs guest/machpic.asm, which sets a mode and fills video
memory with a known byte pattern. A screenshot of the window must equal the picture worked
out here from the adapters' memory layouts, colour tables and palettes.

machine_window_e2e.py TARVIK MACHPIC.COM [CASE...]: exits 0 when every case passed; 77
(skip) when Xvfb, xdotool or ImageMagick are missing."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_session import run_cases  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
ONLY = set(sys.argv[3:])

CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=surface
[render]
frameskip=0
aspect=false
scaler=normal2x
[cpu]
cycles=20000
"""


def cga_rgb(c):
    """The 16 CGA colours (6-bit DAC values times 4)."""
    base = 0x15 if c & 8 else 0
    rgb = [base + (0x2A if c & bit else 0) for bit in (4, 2, 1)]
    if c == 6:
        rgb[1] = 0x15
    return tuple(4 * v for v in rgb)


def composite_rgb(m, hue, index):
    """A composite palette entry: level j (0-4) and colour i of index 80h + 16 j + i."""
    j, i = (index - 0x80) // 16, index & 15
    angle = (hue + (35 if m & 0x20 else 50)) * 0.017453239
    c, s = math.cos(angle), math.sin(angle)
    bright = 87.0 if m & 8 else 0.0
    amp = [168.0 * ((m >> k) & 1) + bright for k in (2, 1, 0)]
    i0 = (((i >> 3) & 1) - ((i >> 1) & 1)) / 3.0
    q0 = (((i >> 2) & 1) - (i & 1)) / 3.0
    ii, qq = i0 * c + q0 * s, q0 * c - i0 * s
    y = j / 4.0
    rgb = (y + 0.956 * ii + 0.621 * qq, y - 0.272 * ii - 0.647 * qq, y - 1.105 * ii + 1.702 * qq)
    return tuple(int(a * min(1.0, max(0.0, v))) for a, v in zip(amp, rgb))


def pattern(y, i, ystep, istep):
    return (y * ystep + i * istep) & 0xFF


def bits(byte):
    return [(byte >> (7 - b)) & 1 for b in range(8)]


def cga4(ystep, istep, colours):
    rows = []
    for y in range(200):
        row = []
        for i in range(80):
            b = pattern(y, i, ystep, istep)
            row += [cga_rgb(colours[(b >> (6 - 2 * k)) & 3]) for k in range(4)]
        rows.append(row)
    return rows


def composite(ystep, istep, m, hue=0.0):
    rows = []
    for y in range(200):
        line = [pattern(y, i, ystep, istep) for i in range(80)]
        dots = [d for b in line for d in bits(b)]

        def dot(k):
            return dots[k] if 0 <= k < 640 else 0
        row = []
        for x in range(640):
            level = dot(x - 2) + dot(x - 1) + dot(x) + dot(x + 1)
            nibble = line[x // 8] >> 4 if x % 8 < 4 else line[x // 8] & 15
            row.append(composite_rgb(m, hue, 0x80 | 16 * level | nibble))
        rows.append(row)
    return rows


def hercules(ystep, istep):
    white = cga_rgb(15)
    return [[white if d else (0, 0, 0) for i in range(90) for d in bits(pattern(y, i, ystep, istep))]
            for y in range(348)]


def tandy16(ystep, istep, line_bytes, repeat):
    rows = []
    for y in range(200):
        row = []
        for i in range(line_bytes):
            b = pattern(y, i, ystep, istep)
            row += [cga_rgb(b >> 4)] * repeat + [cga_rgb(b & 15)] * repeat
        rows.append(row)
    return rows


def tandy640(ystep, istep):
    rows = []
    for y in range(200):
        row = []
        for i in range(0, 160, 2):
            lo, hi = bits(pattern(y, i, ystep, istep)), bits(pattern(y, i + 1, ystep, istep))
            row += [cga_rgb(lo[k] | hi[k] << 1) for k in range(8)]
        rows.append(row)
    return rows


def scale(rows, sx, sy):
    return [[p for p in row for _ in range(sx)] for row in rows for _ in range(sy)]


# case: (machine, scene, source rows, x factor, y factor[, host keys pressed before the
# screenshot]) with the renderer's doubling at normal2x: both doublings scale by 2, height
# doubling alone by 1x2, none by 1x1.
CASES = {
    "cga_composite_hue": ("cga", "b", lambda: composite(11, 37, 0x0F, 10.0), 1, 2,
                          ("alt+F11", "alt+F11")),
    "cga_mode04": ("cga", "a", lambda: cga4(3, 5, (0, 11, 13, 15)), 2, 2),
    "cga_mode04_palette0": ("cga", "g", lambda: cga4(3, 5, (2, 2, 4, 6)), 2, 2),
    "cga_composite": ("cga", "b", lambda: composite(11, 37, 0x0F), 1, 2),
    "hercules_page0": ("hercules", "c", lambda: hercules(7, 3), 1, 1),
    "hercules_page1": ("hercules", "d", lambda: hercules(5, 9), 1, 1),
    "tandy_mode09": ("tandy", "e", lambda: tandy16(1, 1, 160, 1), 2, 2),
    "tandy_mode08": ("tandy", "h", lambda: tandy16(3, 1, 80, 2), 2, 2),
    "tandy_mode0a": ("tandy", "i", lambda: tandy640(13, 7), 1, 2),
    "pcjr_pages": ("pcjr", "f", lambda: cga4(3, 5, (0, 11, 13, 15)), 2, 2),
}


def write_ppm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        f.write(b"".join(bytes(p) for row in rows for p in row))


def run_case(machine, scene, model, sx, sy, keys=()):
    def body(start):
        session = start(CONFIG, args=("-machine", machine), line="MACHPIC " + scene)
        rows = scale(model(), sx, sy)
        ref = os.path.join(session.work, "ref.ppm")
        write_ppm(ref, rows)
        geometry = session.wait_size((len(rows[0]), len(rows)))
        if keys:
            session.keys(*keys)
        session.expect_picture(geometry, ref)
        if keys:
            session.until("the hue log line", lambda: "Hue at 10.000000" in session.output())
    return body


if __name__ == "__main__":
    sys.exit(run_cases(TARVIK, GUEST, "tarvik_machine_window_",
                       [(name, run_case(*case)) for name, case in CASES.items()], ONLY,
                       ("import", "compare")))
