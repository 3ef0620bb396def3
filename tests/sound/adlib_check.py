#!/usr/bin/env python3
"""Judges what the host heard of ADLIB.COM (recorded by SDL's disk driver at 22050 Hz):
the held note peaks at 440 Hz +- 2 % on the sides the mode plays it on (and the other side
stays silent), and its release reaches silence the expected time after key-off (+- 20 %).

usage: adlib_check.py MODE RAWFILE   (MODE: opl2, dualopl2 or opl3)"""
import math
import subprocess
import sys

RATE = 22050
WINDOW = 0.01
# The quiet threshold over the release speed at rate 6 (585.9 attenuation units per second).
RELEASE = {"opl2": 384 / 585.9375, "dualopl2": 384 / 585.9375, "opl3": 416 / 585.9375}
SIDES = {"opl2": (1, 2), "dualopl2": (1,), "opl3": (1, 2)}


def side_samples(raw, side):
    text = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                           "-c", "2", raw, "-t", "dat", "-", "remix", str(side)],
                          check=True, capture_output=True, text=True).stdout
    return [float(line.split()[1]) for line in text.splitlines() if not line.startswith(";")]


def peak_frequency(raw, side, start, length):
    text = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                           "-c", "2", raw, "-n", "trim", str(start), str(length), "remix",
                           str(side), "stat", "-freq"],
                          check=True, capture_output=True, text=True).stderr
    best = (0.0, -1.0)
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 2:
            continue
        try:
            f, p = float(parts[0]), float(parts[1])
        except ValueError:
            continue
        if p > best[1]:
            best = (f, p)
    return best[0]


def levels(values):
    n = int(WINDOW * RATE)
    out = []
    for i in range(0, len(values) - n, n):
        block = values[i:i + n]
        rms = math.sqrt(sum(v * v for v in block) / n)
        out.append(20 * math.log10(rms) if rms > 0 else -math.inf)
    return out


def main():
    mode, raw = sys.argv[1], sys.argv[2]
    left = side_samples(raw, 1)
    lv = levels(left)
    loud = [i for i, l in enumerate(lv) if l > -30]
    if not loud:
        print("no note heard")
        return 1
    start = loud[0]
    plateau = sorted(lv[start + 10:start + 60])[25]
    # The last window still at the held level: a gap of silence in the middle (a late host
    # block) is no release.
    held_end = max(i for i, l in enumerate(lv) if l >= plateau - 0.5)
    drop = next(i for i in range(held_end, len(lv)) if lv[i] < plateau - 1.0)
    last = max(i for i, v in enumerate(left) if v != 0) / RATE
    # 1 dB of release takes about 9 ms: key-off was that long before the drop.
    key_off = drop * WINDOW - 1.0 / 110.0
    release = last - key_off
    held = (drop * WINDOW - start * WINDOW)
    ok = True
    for side in (1, 2):
        f = peak_frequency(raw, side, start * WINDOW + 0.2, 0.8)
        if side in SIDES[mode]:
            good = abs(f - 440.0) <= 0.02 * 440.0
            print(f"side {side}: peak at {f:.1f} Hz", "ok" if good else "FAIL")
        else:
            quiet = all(v == 0 for v in side_samples(raw, side))
            good = quiet
            print(f"side {side}: silent", "ok" if good else "FAIL")
        ok = ok and good
    expected = RELEASE[mode]
    good = abs(release - expected) <= 0.2 * expected
    print(f"held {held:.2f} s, release {release:.3f} s (expected {expected:.3f})",
          "ok" if good else "FAIL")
    return 0 if ok and good else 1


if __name__ == "__main__":
    sys.exit(main())
