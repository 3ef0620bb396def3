#!/usr/bin/env python3
"""After batch/disney.bat (run in c/): with the defaults MIXER lists SPKR but neither TANDY
nor DISNEY and 379h reads FFh; the written configuration holds disney=false; after
"config speaker disney true" MIXER lists DISNEY and 379h reads 00h; no line of the run says
the key is unknown."""

import sys


def lines(path):
    with open(path, errors="replace") as f:
        return [l.rstrip("\r\n") for l in f]


def names(path):
    return [l.split()[0] for l in lines(path)[1:] if l.strip()]


def main():
    failures = []
    before, after = names("M1.TXT"), names("M2.TXT")
    if "SPKR" not in before or "TANDY" in before or "DISNEY" in before:
        failures.append("defaults list %s" % before)
    if lines("P1.TXT") != ["FF"]:
        failures.append("379h with the defaults: %s" % lines("P1.TXT"))
    if "disney=false" not in lines("../work/t.conf"):
        failures.append("the written configuration lacks disney=false")
    if "DISNEY" not in after:
        failures.append("after CONFIG the list is %s" % after)
    if lines("P2.TXT") != ["00"]:
        failures.append("379h with the device: %s" % lines("P2.TXT"))
    if any("Unknown key disney" in l for l in lines("../work/stdout.txt")):
        failures.append("the run calls disney an unknown key")
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
