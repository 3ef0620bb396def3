#!/usr/bin/env python3
"""Writes the sample tables the Sound Blaster guest programs play:
SINE8.BIN   2000 unsigned 8-bit samples, 1 kHz at 20000 Hz, amplitude 96 (one 100 ms block);
STEREO16.BIN 2205 signed 16-bit stereo frames at 22050 Hz, left 1 kHz, right 500 Hz,
             amplitude 16384 (one 100 ms block);
ADPCM4.BIN  a reference byte and 1.5 s of 4-bit ADPCM encoding a 1 kHz sine at 20000 Hz,
            encoded with the card's own step tables (greedy: the code nearest the sine).

usage: sb_tables.py OUTDIR"""
import math
import os
import struct
import sys

SCALE4 = [0, 1, 2, 3, 4, 5, 6, 7, 0, -1, -2, -3, -4, -5, -6, -7]
for m in (1, 2, 4):
    row = [m * (2 * k + 1) for k in range(8)]
    SCALE4 += row + [-v for v in row]
ADJUST4 = ([0] * 5 + [16] * 3) * 2 + ([-16] + [0] * 4 + [16] * 3) * 4 + ([-16] + [0] * 7) * 2


def adpcm4(samples):
    ref, step = samples[0], 0
    codes = []
    for target in samples[1:]:
        best = None
        for c in range(16):
            i = min(c + step, 63)
            out = max(0, min(255, ref + SCALE4[i]))
            if best is None or abs(out - target) < best[0]:
                best = (abs(out - target), c, out, i)
        _, c, ref, i = best
        step = (step + ADJUST4[i]) & 0xFF
        codes.append(c)
    if len(codes) % 2:
        codes.append(0)
    data = bytes([samples[0]])
    data += bytes((codes[k] << 4) | codes[k + 1] for k in range(0, len(codes), 2))
    return data


def main(out):
    os.makedirs(out, exist_ok=True)
    sine8 = bytes(round(128 + 96 * math.sin(2 * math.pi * n / 20)) for n in range(2000))
    with open(os.path.join(out, "SINE8.BIN"), "wb") as f:
        f.write(sine8)
    frames = b"".join(struct.pack("<hh", round(16384 * math.sin(2 * math.pi * 1000 * n / 22050)),
                                  round(16384 * math.sin(2 * math.pi * 500 * n / 22050)))
                      for n in range(2205))
    with open(os.path.join(out, "STEREO16.BIN"), "wb") as f:
        f.write(frames)
    wave = [round(128 + 96 * math.sin(2 * math.pi * n / 20)) for n in range(30001)]
    with open(os.path.join(out, "ADPCM4.BIN"), "wb") as f:
        f.write(adpcm4(wave))


if __name__ == "__main__":
    main(sys.argv[1])
