#!/usr/bin/env python3
"""Checks the records a driver client wrote to RESULT.BIN.

Usage: check_records.py FILE WORDS CHECK...
The file holds records of WORDS little-endian words each. A CHECK is N.FIELD=VALUE, where
FIELD is ax, bx, dx, ah, al or bl (the record's words in that order) and VALUE is a number
(0x for hex); N.FIELD!=VALUE requires a different value. Exit 0 when every check holds.
"""
import struct
import sys

FIELDS = {"ax": (0, 0xFFFF, 0), "bx": (1, 0xFFFF, 0), "dx": (2, 0xFFFF, 0),
          "ah": (0, 0xFF, 8), "al": (0, 0xFF, 0), "bl": (1, 0xFF, 0)}


def main(argv):
    data = open(argv[1], "rb").read()
    words = int(argv[2])
    failures = 0
    for check in argv[3:]:
        negate = "!=" in check
        left, value = check.split("!=" if negate else "=")
        number, field = left.split(".")
        index, mask, shift = FIELDS[field]
        offset = (int(number) * words + index) * 2
        got = (struct.unpack_from("<H", data, offset)[0] >> shift) & mask
        want = int(value, 0)
        if (got == want) == negate:
            print(f"{check}: got {got:#x}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
