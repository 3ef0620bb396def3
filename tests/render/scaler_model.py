#!/usr/bin/env python3
"""A reference model of the complex scalers, written from their rule tables: AdvMame2x/3x,
AdvInterp2x/3x, 2xSaI, Super2xSaI and SuperEagle applied to a whole frame whose outside is
zero. Pixels are stored values of the output depth (8: palette index, 15: RGB555, 16: RGB565,
32: 0x00RRGGBB plus a spare top byte); equality compares whole values, blends work per
channel with the depth's masks and round down.

scaler_model.py JOBS: each line of the file JOBS reads "SCALER DEPTH WIDTH HEIGHT IN OUT";
IN holds WIDTH x HEIGHT little-endian pixels of the depth, OUT receives the scaled frame."""
import sys
from functools import partial
from multiprocessing import Pool

MASKS = {15: (0x7C1F, 0x03E0), 16: (0xF81F, 0x07E0), 32: (0xFF00FF, 0xFF00)}
BYTES = {8: 1, 15: 2, 16: 2, 32: 4}


def blends(depth):
    rb, g = MASKS[depth]

    def mean(weights, pixels, shift):
        srb = sum(w * (p & rb) for w, p in zip(weights, pixels))
        sg = sum(w * (p & g) for w, p in zip(weights, pixels))
        return ((srb >> shift) & rb) | ((sg >> shift) & g)

    def advinterp(e, n):  # 3/8 centre, 5/8 neighbour
        s1 = (3 * (e & rb) + 5 * (n & rb)) & (rb * 8)
        s2 = (3 * (e & g) + 5 * (n & g)) & (g * 8)
        return (s1 | s2) >> 3

    return {
        "mix2": lambda a, b: mean((1, 1), (a, b), 1),
        "mix4": lambda a, b, c, d: mean((1, 1, 1, 1), (a, b, c, d), 2),
        "mix31": lambda a, b: mean((3, 1), (a, b), 2),
        "mix611": lambda a, b, c: mean((6, 1, 1), (a, b, c), 3),
        "interp": advinterp,
    }


def vote(u, v, w, z):
    x = (u == z and u != w) + (v == z and v != w)
    y = (u == w) + (v == w)
    return (0, 0, -1, 0, 0, -1, 1, 1, 0)[3 * x + y]


def scale2(n, corner):
    a, b, c, d, e, f, g, h, i = n
    if b != h and d != f:
        return [[corner(e, d) if d == b else e, corner(e, f) if b == f else e],
                [corner(e, d) if d == h else e, corner(e, f) if h == f else e]]
    return [[e, e], [e, e]]


def scale3(n, corner):
    a, b, c, d, e, f, g, h, i = n
    if not (b != h and d != f):
        return [[e] * 3 for _ in range(3)]
    e0 = corner(e, d) if d == b else e
    e1 = b if (d == b and e != c) or (b == f and e != a) else e
    e2 = corner(e, f) if b == f else e
    e3 = d if (d == b and e != g) or (d == h and e != a) else e
    e5 = f if (b == f and e != i) or (h == f and e != c) else e
    e6 = corner(e, d) if d == h else e
    e7 = h if (d == h and e != i) or (h == f and e != g) else e
    e8 = corner(e, f) if h == f else e
    return [[e0, e1, e2], [e3, e, e5], [e6, e7, e8]]


def twoxsai(q, x):
    i, e, f, j, g, a, b, k, h, c, d, l, m, n, o, p = q
    mix2, mix4 = x["mix2"], x["mix4"]
    if a == d and b != c:
        ur = a if (a == e and b == l) or (a == c and a == f and b != e and b == j) else mix2(a, b)
        ll = a if (a == g and c == o) or (a == b and a == h and g != c and c == m) else mix2(a, c)
        lr = a
    elif b == c and a != d:
        ur = b if (b == f and a == h) or (b == e and b == d and a != f and a == i) else mix2(a, b)
        ll = c if (c == h and a == f) or (c == g and c == d and a != h and a == i) else mix2(a, c)
        lr = b
    elif a == d and b == c:
        if a == b:
            ur = ll = lr = a
        else:
            ur, ll = mix2(a, b), mix2(a, c)
            v = vote(o, l, a, b) + vote(e, g, a, b) - vote(f, k, b, a) - vote(n, h, b, a)
            lr = a if v > 0 else b if v < 0 else mix4(a, b, c, d)
    else:
        lr = mix4(a, b, c, d)
        if a == c and a == f and b != e and b == j:
            ur = a
        elif b == e and b == d and a != f and a == i:
            ur = b
        else:
            ur = mix2(a, b)
        if a == b and a == h and g != c and c == m:
            ll = a
        elif c == g and c == d and a != h and a == i:
            ll = c
        else:
            ll = mix2(a, c)
    return [[a, ur], [ll, lr]]


def super2xsai(q, x):
    i, e, f, j, g, a, b, k, h, c, d, l, m, n, o, p = q
    mix2, mix31 = x["mix2"], x["mix31"]
    if c == b and a != d:
        ur = lr = c
    elif a == d and c != b:
        ur = lr = a
    elif a == d and c == b:
        v = vote(e, g, b, a) + vote(k, f, b, a) + vote(n, h, b, a) + vote(l, o, b, a)
        ur = lr = b if v > 0 else a if v < 0 else mix2(a, b)
    else:
        if b == d and d == n and c != o and d != m:
            lr = mix31(d, c)
        elif a == c and c == o and n != d and c != p:
            lr = mix31(c, d)
        else:
            lr = mix2(c, d)
        if b == d and b == e and a != f and b != i:
            ur = mix31(b, a)
        elif a == c and a == f and e != b and a != j:
            ur = mix31(a, b)
        else:
            ur = mix2(a, b)
    ll = mix2(a, c) if (a == d and c != b and g == a and a != o) or \
        (a == h and b == a and g != c and a != m) else c
    ul = mix2(a, c) if (c == b and a != d and h == c and c != f) or \
        (g == c and d == c and h != a and c != i) else a
    return [[ul, ur], [ll, lr]]


def supereagle(q, x):
    i, e, f, j, g, a, b, k, h, c, d, l, m, n, o, p = q
    mix2, mix31, mix611 = x["mix2"], x["mix31"], x["mix611"]
    if c == b and a != d:
        ur = ll = c
        ul = mix31(c, a) if h == c or b == f else mix2(a, b)
        lr = mix31(c, d) if b == k or c == n else mix2(c, d)
    elif a == d and c != b:
        ul = lr = a
        ur = mix31(a, b) if e == a or d == l else mix2(a, b)
        ll = mix31(a, c) if d == o or g == a else mix2(c, d)
    elif a == d and c == b:
        v = vote(e, g, b, a) + vote(k, f, b, a) + vote(n, h, b, a) + vote(l, o, b, a)
        if v > 0:
            ur = ll = c
            ul = lr = mix2(a, b)
        elif v < 0:
            ul = lr = a
            ur = ll = mix2(a, b)
        else:
            ul = lr = a
            ur = ll = c
    else:
        ul, ur = mix611(a, c, b), mix611(b, a, d)
        ll, lr = mix611(c, a, d), mix611(d, c, b)
    return [[ul, ur], [ll, lr]]


def scale(name, depth, width, height, pixels):
    """The scaled frame as rows of output pixels."""
    x = blends(depth) if depth in MASKS else None
    copy = lambda e, n: n  # noqa: E731
    kinds = {
        "advmame2x": (2, lambda n: scale2(n, copy), 3),
        "advmame3x": (3, lambda n: scale3(n, copy), 3),
        "advinterp2x": (2, lambda n: scale2(n, x["interp"]), 3),
        "advinterp3x": (3, lambda n: scale3(n, x["interp"]), 3),
        "2xsai": (2, lambda q: twoxsai(q, x), 4),
        "super2xsai": (2, lambda q: super2xsai(q, x), 4),
        "supereagle": (2, lambda q: supereagle(q, x), 4),
    }
    s, kernel, reach = kinds[name]
    # The frame inside a zero border of two pixels on every side.
    padded = [[0] * (width + 4) for _ in range(2)]
    for yy in range(height):
        padded.append([0, 0] + pixels[yy * width:(yy + 1) * width] + [0, 0])
    padded += [[0] * (width + 4) for _ in range(2)]
    out = [[0] * (width * s) for _ in range(height * s)]
    for yy in range(height):
        rows = padded[yy + 1:yy + 1 + reach]
        for xx in range(width):
            n = [v for row in rows for v in row[xx + 1:xx + 1 + reach]]
            cell = kernel(n)
            for k in range(s):
                out[yy * s + k][xx * s:xx * s + s] = cell[k]
    return out


def job(scale_frame, line):
    """One line of the job list: read the frame, scale it, write the result."""
    name, depth, width, height, src, dst = line.split()
    depth, width, height = int(depth), int(width), int(height)
    size = BYTES[depth]
    with open(src, "rb") as f:
        data = f.read()
    pixels = [int.from_bytes(data[i:i + size], "little") for i in range(0, width * height * size, size)]
    rows = scale_frame(name, depth, width, height, pixels)
    with open(dst, "wb") as f:
        f.write(b"".join(p.to_bytes(size, "little") for row in rows for p in row))


def run_jobs(path, scale_frame):
    with open(path) as f:
        jobs = [line for line in f.read().splitlines() if line.strip()]
    # The largest frames first, one job at a time, so no worker is left with a long tail.
    jobs.sort(key=lambda line: -int(line.split()[2]) * int(line.split()[3]))
    with Pool(4) as pool:
        pool.map(partial(job, scale_frame), jobs, chunksize=1)


if __name__ == "__main__":
    run_jobs(sys.argv[1], scale)
