#!/usr/bin/env python3
"""Writes the UltraSound guest's sample table: SINE441.BIN, 441 unsigned 8-bit samples
holding ten cycles of a sine (1000 Hz when the card plays 44100 samples a second).

Usage: gus_tables.py OUTDIR"""

import math
import os
import sys


def main(argv):
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    data = bytes(128 + int(round(100 * math.sin(2 * math.pi * 10 * i / 441))) for i in range(441))
    with open(os.path.join(out, "SINE441.BIN"), "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
