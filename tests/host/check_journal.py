#!/usr/bin/env python3
"""Checks the build and teardown journal of a run (the STUB: lines of stdout.txt).

Usage: check_journal.py EXPECTED STDOUT. The expected file lists every section function in
the order a run without real modules journals them. Functions whose real modules exist no
longer journal, so the run's lines must be that list with some lines left out: nothing
added, nothing out of order. The front end's own lines (first and last) must be there."""

import sys


def main(argv):
    with open(argv[1]) as f:
        expected = [line.rstrip("\n") for line in f if line.strip()]
    with open(argv[2], errors="replace") as f:
        journal = [line.rstrip("\n") for line in f if line.startswith("STUB:")]
    position = 0
    for line in journal:
        try:
            position = expected.index(line, position) + 1
        except ValueError:
            print("unexpected or out of order: %s\njournal:\n%s" % (line, "\n".join(journal)))
            return 1
    for needed in (expected[0], expected[-1]):
        if needed not in journal:
            print("missing: %s" % needed)
            return 1
    if journal[0] != expected[0] or journal[-1] != expected[-1]:
        print("the front end is not built first and taken down last")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
