#!/usr/bin/env python3
"""A reference model of HQ2x and HQ3x, written from their rules: the YUV colour table, the
difference test, the pattern byte of the eight neighbours, the HQ2x rule for the top-left
pixel (the others by mirroring the neighbourhood) and the HQ3x start values and corner
blocks (the other corners by turning the neighbourhood). The frame's outside is zero.

hq_model.py JOBS: each line of JOBS reads "SCALER DEPTH WIDTH HEIGHT IN OUT" (SCALER hq2x
or hq3x, DEPTH 15, 16 or 32; IN and OUT little-endian pixels of the depth)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from scaler_model import run_jobs  # noqa: E402

MASKS = {15: (0x7C1F, 0x03E0), 16: (0xF81F, 0x07E0), 32: (0x00FF00FF, 0x0000FF00)}
NAMES = ("TL", "T", "TR", "L", "R", "BL", "B", "BR")


def yuv_of_565(i):
    red, green, blue = (i >> 8) & 0xF8, (i >> 3) & 0xFC, (i & 0x1F) << 3
    y = (red + green + blue) // 4
    u = (red - blue) // 4 + 128
    v = (2 * green - red - blue) // 8 + 128
    return y << 16 | u << 8 | v


TABLE = [yuv_of_565(i) for i in range(65536)]


def index(depth, p):
    if depth == 32:
        return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F)
    if depth == 15:
        return ((p & 0x7FE0) << 1) | (p & 0x1F)
    return p


def differs(a, b):
    return (abs((a >> 16 & 255) - (b >> 16 & 255)) > 0x30 or abs((a >> 8 & 255) - (b >> 8 & 255)) > 7
            or abs((a & 255) - (b & 255)) > 6)


def blend(depth, weights, pixels):
    rb, g = MASKS[depth]
    total = sum(weights)
    shift = total.bit_length() - 1
    srb = sum(w * (p & rb) for w, p in zip(weights, pixels))
    sg = sum(w * (p & g) for w, p in zip(weights, pixels))
    return ((srb >> shift) & rb) | ((sg >> shift) & g)


class Hood:
    """M and its neighbours by name, with the pattern bits and the further test."""

    def __init__(self, depth, values):
        self.depth, self.v = depth, values
        m = values["M"]
        self.e = {n: TABLE[index(depth, values[n])] for n in values}
        self.d = {n: values[n] != m and differs(self.e["M"], self.e[n]) for n in NAMES}

    def pattern(self):
        return sum(1 << i for i, n in enumerate(NAMES) if self.d[n])

    def test(self, a, b):
        return differs(self.e[a], self.e[b])

    def mix(self, weights, *names):
        return blend(self.depth, weights, [self.v[n] for n in names])

    def framed(self, frame):
        """The neighbourhood seen through a renaming {name in the rules: real name}."""
        h = Hood.__new__(Hood)
        h.depth = self.depth
        h.v = {k: self.v[frame[k]] for k in frame}
        h.e = {k: self.e[frame[k]] for k in frame}
        h.d = {k: self.d[frame[k]] for k in frame if k != "M"}
        return h


IDENTITY = {n: n for n in NAMES + ("M",)}


def hq2x_p00(h):
    p, d = h.pattern(), h.d
    if not d["T"] and not d["L"]:
        return h.mix((2, 1, 1), "M", "T", "L")
    if not d["TL"] and d["T"] != d["L"]:
        return h.mix((2, 1, 1), "M", "TL", "L" if d["T"] else "T")
    if d["TL"] and d["L"] and not d["T"]:
        if p in (73, 77, 105, 109, 125) and not h.test("L", "B"):
            return h.mix((5, 2, 1), "M", "L", "T")
        return h.mix((3, 1), "M", "T")
    if d["TL"] and d["T"] and not d["L"]:
        if p in (19, 23, 51, 55, 119) and not h.test("T", "R"):
            return h.mix((5, 2, 1), "M", "T", "L")
        return h.mix((3, 1), "M", "L")
    if not d["TL"]:
        if p in (30, 62, 106, 110, 126, 190, 222, 238, 250, 254):
            return h.mix((3, 1), "M", "TL")
        if h.test("T", "L"):
            return h.v["M"] if p in (26, 74) else h.mix((3, 1), "M", "TL")
        if p in (10, 26, 74, 138):
            return h.mix((2, 1, 1), "M", "T", "L")
        if p in (14, 42, 142, 170):
            return h.mix((2, 3, 3), "M", "T", "L")
        return h.mix((6, 1, 1), "M", "T", "L")
    if h.test("T", "L"):
        return h.v["M"]
    if p in (47, 63, 111, 127, 175, 191, 239, 255):
        return h.mix((14, 1, 1), "M", "T", "L")
    if p in (15, 43, 143, 171, 187, 207):
        return h.mix((2, 3, 3), "M", "T", "L")
    return h.mix((2, 1, 1), "M", "T", "L")


def swap(pairs):
    f = dict(IDENTITY)
    for a, b in pairs:
        f[a], f[b] = b, a
    return f


MIRROR_X = swap((("TL", "TR"), ("L", "R"), ("BL", "BR")))
MIRROR_Y = swap((("TL", "BL"), ("T", "B"), ("TR", "BR")))
MIRROR_XY = swap((("TL", "BR"), ("T", "B"), ("TR", "BL"), ("L", "R")))


def hq2x(h):
    return [[hq2x_p00(h), hq2x_p00(h.framed(MIRROR_X))],
            [hq2x_p00(h.framed(MIRROR_Y)), hq2x_p00(h.framed(MIRROR_XY))]]


# HQ3x. Output pixels by position (row, column); the names' pixels in the TL frame.
PIXEL = {"TL": (0, 0), "T": (0, 1), "TR": (0, 2), "L": (1, 0), "R": (1, 2),
         "BL": (2, 0), "B": (2, 1), "BR": (2, 2)}
CORNER_FRAMES = (
    IDENTITY,
    {"TL": "TR", "T": "R", "TR": "BR", "L": "T", "R": "B", "BL": "TL", "B": "L", "BR": "BL", "M": "M"},
    {"TL": "BR", "T": "B", "TR": "BL", "L": "R", "R": "L", "BL": "TR", "B": "T", "BR": "TL", "M": "M"},
    {"TL": "BL", "T": "L", "TR": "TL", "L": "B", "R": "T", "BL": "BR", "B": "R", "BR": "TR", "M": "M"},
)
SELECT = (
    (5, 6, 11, 0), (7, 1, 1, 1), (9, 1, 1, 0), (0, 1, 0, 0), (5, 1, 11, 1), (1, 1, 1, 0),
    (9, 1, 1, 0), (1, 0, 0, 0), (4, 4, 10, 6), (4, 4, 4, 6), (8, 4, 2, 2), (7, 7, 2, 3),
    (4, 4, 10, 6), (4, 4, 10, 6), (8, 8, 2, 2), (7, 7, 2, 2),
)


def corner_block(h, kind, differ):
    """{name of the pixel: value} of a corner block in the TL frame."""
    m = h.v["M"]
    tl31 = h.mix((3, 1), "M", "TL")
    if kind in (1, 2):
        if not differ:
            return {"TL": h.mix((2, 1, 1), "M", "T", "L")}
        return {"TL": tl31 if kind == 1 else m}
    if kind in (3, 4, 5, 6, 7):
        if differ:
            out = {"TL": tl31 if kind == 5 else m, "T": m, "L": m}
        else:
            first = h.mix((2, 1, 1), "M", "T", "L") if kind == 3 else h.mix((2, 7, 7), "M", "T", "L")
            out = {"TL": first, "T": h.mix((7, 1), "M", "T"), "L": h.mix((7, 1), "M", "L")}
        if kind == 6:
            del out["L"]
        if kind == 7:
            del out["T"]
        return out
    if kind in (8, 9):
        if differ:
            return {"TL": tl31 if kind == 9 else m, "T": m, "L": m, "TR": h.mix((3, 1), "M", "R")}
        return {"TL": h.mix((1, 1), "T", "L"), "T": h.mix((3, 1), "T", "M"), "L": h.mix((3, 1), "M", "L"),
                "TR": h.mix((2, 1, 1), "M", "T", "R")}
    if differ:
        return {"TL": tl31 if kind == 11 else m, "T": m, "L": m, "BL": h.mix((3, 1), "M", "B")}
    return {"TL": h.mix((1, 1), "T", "L"), "T": h.mix((3, 1), "M", "T"), "L": h.mix((3, 1), "L", "M"),
            "BL": h.mix((2, 1, 1), "M", "L", "B")}


def hq3x(h):
    d, m = h.d, h.v["M"]
    out = [[m] * 3 for _ in range(3)]
    for n in ("T", "L", "R", "B"):
        y, x = PIXEL[n]
        out[y][x] = m if d[n] else h.mix((3, 1), "M", n)
    for k, e1, e2 in (("TL", "T", "L"), ("TR", "T", "R"), ("BL", "B", "L"), ("BR", "B", "R")):
        y, x = PIXEL[k]
        if not d[e1] and not d[e2]:
            out[y][x] = h.mix((2, 1, 1), "M", e1, e2)
        elif not d[k]:
            out[y][x] = h.mix((3, 1), "M", k)
        elif d[e1] != d[e2]:
            out[y][x] = h.mix((3, 1), "M", e2 if d[e1] else e1)
    for frame in CORNER_FRAMES:
        f = h.framed(frame)
        if not (f.d["T"] and f.d["L"]):
            continue
        row = f.d["TL"] << 3 | f.d["BR"] << 2 | f.d["TR"] << 1 | f.d["R"]
        kind = SELECT[row][f.d["BL"] << 1 | f.d["B"]]
        if kind == 0:
            continue
        for name, value in corner_block(f, kind, f.test("T", "L")).items():
            y, x = PIXEL[frame[name]]
            out[y][x] = value
    return out


def scale(name, depth, width, height, pixels):
    s, kernel = (2, hq2x) if name == "hq2x" else (3, hq3x)
    padded = [[0] * (width + 2)]
    for y in range(height):
        padded.append([0] + pixels[y * width:(y + 1) * width] + [0])
    padded.append([0] * (width + 2))
    out = [[0] * (width * s) for _ in range(height * s)]
    offsets = {"TL": (-1, -1), "T": (0, -1), "TR": (1, -1), "L": (-1, 0), "M": (0, 0), "R": (1, 0),
               "BL": (-1, 1), "B": (0, 1), "BR": (1, 1)}
    for y in range(height):
        for x in range(width):
            values = {n: padded[y + 1 + dy][x + 1 + dx] for n, (dx, dy) in offsets.items()}
            cell = kernel(Hood(depth, values))
            for k in range(s):
                out[y * s + k][x * s:x * s + s] = cell[k]
    return out


if __name__ == "__main__":
    run_jobs(sys.argv[1], scale)
