#!/usr/bin/env python3
"""Checks the build and teardown journal of a run of the real binary (`-c exit`).

Usage: check_journal.py BINARY EXPECTED. The run writes its journal to the file named by
TARVIK_JOURNAL. EXPECTED lists every section function in the order a run without real
modules journals them; functions whose real modules exist no longer journal, so the journal
must be that list with some lines left out: nothing added, nothing out of order, the front
end's own lines first and last. The start log (stdout.txt) holds a "STUB:" line for exactly
the stand-ins' entries: none for a built section such as the front end."""

import os
import sys
import tempfile

from startup_e2e import run


def check_order(expected, journal):
    position = 0
    for line in journal:
        try:
            position = expected.index(line, position) + 1
        except ValueError:
            return "unexpected or out of order: %s" % line
    for needed in (expected[0], expected[-1]):
        if needed not in journal:
            return "missing: %s" % needed
    if journal[0] != expected[0] or journal[-1] != expected[-1]:
        return "the front end is not built first and taken down last"
    return None


def main(argv):
    binary, expected_path = os.path.abspath(argv[1]), argv[2]
    with open(expected_path) as f:
        expected = [line.rstrip("\n") for line in f if line.strip()]
    with tempfile.TemporaryDirectory(prefix="tarvik_journal_") as scratch:
        journal_path = os.path.join(scratch, "journal.txt")
        code, _, log, _, _ = run(binary, ["-noconsole", "-c", "exit"],
                                 {"TARVIK_JOURNAL": journal_path,
                                  "TARVIK_SDL_WAITONERROR": "false"})
        if code != 0:
            print("exit %d\n%s" % (code, "\n".join(log or [])))
            return 1
        with open(journal_path) as f:
            journal = [line.rstrip("\n") for line in f if line.strip()]
    problem = check_order(expected, journal)
    stubs = [line[len("STUB:"):] for line in (log or []) if line.startswith("STUB:")]
    built = (expected[0], expected[-1])
    if problem is None and stubs != [line for line in journal if line not in built]:
        problem = "the STUB: lines are not the stand-ins' entries:\n%s" % "\n".join(stubs)
    if problem:
        print("%s\njournal:\n%s" % (problem, "\n".join(journal)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
