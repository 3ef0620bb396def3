#!/usr/bin/env python3
"""Checks guest result files in the current directory byte for byte.

usage: check_files.py NAME=SPEC...   SPEC is hex:HEXBYTES, range:FIRST:COUNT (bytes FIRST,
FIRST+1, ... modulo 256) or repeat:HEXBYTE:COUNT. Exit 0 when every file matches."""
import sys


def expected(spec):
    kind, _, rest = spec.partition(":")
    if kind == "hex":
        return bytes.fromhex(rest)
    first, count = rest.split(":")
    if kind == "range":
        return bytes((int(first, 0) + i) & 0xFF for i in range(int(count, 0)))
    if kind == "repeat":
        return bytes.fromhex(first) * int(count, 0)
    sys.exit("bad spec: " + spec)


def main():
    failed = False
    for arg in sys.argv[1:]:
        name, _, spec = arg.partition("=")
        try:
            with open(name, "rb") as f:
                data = f.read()
        except OSError as error:
            print("%s: %s" % (name, error))
            failed = True
            continue
        want = expected(spec)
        if data != want:
            print("%s: got %s, expected %s" % (name, data.hex(), want.hex()))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
