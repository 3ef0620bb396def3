#!/usr/bin/env python3
"""Checks the fields of a one-line result file of the UltraSound guest.

  gus_check.py FILE INDEX:MIN:MAX... INDEX:TEXT...

A field given with a range is a decimal count that must lie in it; one given with a text
must read exactly so."""

import sys


def main(argv):
    with open(argv[1]) as f:
        fields = f.read().split()
    failures = []
    for spec in argv[2:]:
        parts = spec.split(":")
        index = int(parts[0])
        if index >= len(fields):
            failures.append("field %d is missing in %r" % (index, fields))
            continue
        value = fields[index]
        if len(parts) == 3:
            low, high = int(parts[1]), int(parts[2])
            if not low <= int(value) <= high:
                failures.append("field %d is %s, not in %d..%d" % (index, value, low, high))
        elif value != parts[1]:
            failures.append("field %d is %s, not %s" % (index, value, parts[1]))
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
