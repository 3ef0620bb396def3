#!/usr/bin/env python3
"""Judges a Sound Blaster guest run: the recording (raw signed 16-bit stereo at 22050 Hz,
from SDL's disk driver) and the guest's TIMING.TXT.

usage: sb_check.py RAW TIMING [checks...], each check one of
  peak:SIDE:HZ         the spectrum peak of side 1 or 2 is at HZ +- 2 %
  rms:SIDE:DB          the RMS level of the side is DB +- 0.5 dB
  below:DB             side 2 is DB +- 0.5 dB below side 1
  irqs:N               at least N interrupts came
  gap:LO:HI            every interval between interrupts lies in LO..HI ms
  total:LO:HI          start to the last interrupt took LO..HI ms
  reg82:A:B            register 82h read A in the handler and B after the acknowledge
The sound is measured over 1 s after the first 0.5 s."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from adlib_check import peak_frequency  # noqa: E402

RAW = ["-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "2"]


def sox(raw, effects):
    return subprocess.run(["sox"] + RAW + [raw, "-n"] + effects, check=True,
                          capture_output=True, text=True, timeout=60).stderr


def peak(raw, side):
    return peak_frequency(raw, side, 0.5, 1)


# Stretches of silence are left out: a slow host (the sanitizer tree under load) can leave
# gaps in the recording that say nothing about the level the card plays at.
def rms(raw, side):
    effects = ["trim", "0.5", "1", "remix", side, "silence", "1", "0.005", "0.1%", "-1", "0.005",
               "0.1%", "stats"]
    m = re.search(r"RMS lev dB\s+(\S+)", sox(raw, effects))
    return float(m.group(1)) if m and m.group(1) != "-inf" else float("-inf")


def main(argv):
    raw, timing = argv[1], argv[2]
    fields = open(timing).read().split()
    irqs, gap_min, gap_max, total = (int(v) for v in fields[:4])
    regs = fields[4:6]
    failures = []
    for check in argv[3:]:
        kind, *args = check.split(":")
        if kind == "peak":
            f = peak(raw, args[0])
            if abs(f - float(args[1])) > 0.02 * float(args[1]):
                failures.append(f"side {args[0]} peaks at {f} Hz, not {args[1]}")
        elif kind == "rms":
            level = rms(raw, args[0])
            if abs(level - float(args[1])) > 0.5:
                failures.append(f"side {args[0]} RMS {level} dB, not {args[1]}")
        elif kind == "below":
            diff = rms(raw, "1") - rms(raw, "2")
            if abs(diff - float(args[0])) > 0.5:
                failures.append(f"side 2 is {diff} dB below side 1, not {args[0]}")
        elif kind == "irqs":
            if irqs < int(args[0]):
                failures.append(f"{irqs} interrupts, wanted {args[0]}")
        elif kind == "gap":
            if irqs < 2 or gap_min < int(args[0]) or gap_max > int(args[1]):
                failures.append(f"intervals {gap_min}..{gap_max} ms, not in {args[0]}..{args[1]}")
        elif kind == "total":
            if not int(args[0]) <= total <= int(args[1]):
                failures.append(f"total {total} ms, not in {args[0]}..{args[1]}")
        elif kind == "reg82":
            if regs != args:
                failures.append(f"register 82h read {regs}, not {args}")
    for f in failures:
        print(f)
    print("timing:", " ".join(fields))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
