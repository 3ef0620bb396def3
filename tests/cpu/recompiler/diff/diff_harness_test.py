#!/usr/bin/env python3
"""The differential harness itself: a wrapper of cpu_testbed stands in for a faulty
recompiler (it changes EAX in one checkpoint line, or adds a port log line, of the dynamic
core's runs), and the harness must flag the difference and locate it: the first differing
checkpoint, the listing line of the instruction before it, and host code of its block.

Usage: diff_harness_test.py TESTBED
(run as a wrapper: diff_harness_test.py --wrap FAULT TESTBED ARGS...)
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "diff_harness.py")
FAULT_CHECKPOINT = 7


def wrap(fault, testbed, args):
    done = subprocess.run([testbed] + args, capture_output=True, text=True, errors="replace")
    out = done.stdout
    if "dynamic" in args and "--dump-blocks" not in args:
        if fault == "eax":
            lines, count = [], 0
            for line in out.splitlines():
                if line.startswith("CHECKPOINT "):
                    count += 1
                    if count == FAULT_CHECKPOINT:
                        line = re.sub(r"eax=([0-9A-F]{8})",
                                      lambda m: "eax=%08X" % (int(m.group(1), 16) ^ 1), line)
                lines.append(line)
            out = "\n".join(lines) + "\n"
        elif fault == "port":
            log = args[args.index("--out") + 1]
            with open(log, "a", encoding="utf-8") as f:
                f.write("OUT 80 1 0\n")
    sys.stdout.write(out)
    sys.stderr.write(done.stderr)
    return done.returncode


def harness(testbed, fault, work, modes="dense"):
    wrapper = os.path.join(work, "testbed_" + fault)
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nexec %s %s --wrap %s %s \"$@\"\n" % (sys.executable, os.path.abspath(__file__),
                                                                fault, testbed))
    os.chmod(wrapper, 0o755)
    done = subprocess.run([sys.executable, HARNESS, "--testbed", wrapper, "--seed", "3", "--kinds", "real",
                           "--modes", modes, "--length", "40", "--jobs", "2",
                           "--work", os.path.join(work, fault)],
                          capture_output=True, text=True, errors="replace")
    return done.returncode, done.stdout + done.stderr


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--wrap":
        return wrap(sys.argv[2], sys.argv[3], sys.argv[4:])
    testbed = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="diff_harness_test_") as work:
        code, out = harness(testbed, "none", work, "dense,sparse,jitter")
        if code != 0:
            failures.append("without a fault the harness fails:\n" + out[-3000:])

        code, out = harness(testbed, "eax", work)
        if code != 1 or "MISMATCH seed 3 kind real mode dense" not in out:
            failures.append("a changed EAX is not flagged:\n" + out[-3000:])
        else:
            if "  checkpoint line %d:" % FAULT_CHECKPOINT not in out or "differs in: eax=" not in out:
                failures.append("the first differing checkpoint is not named:\n" + out[-3000:])
            m = re.search(r"after instruction: (.*?)  \(offset ([0-9A-F]+)\)", out)
            marked = re.search(r"^=> +\d+ ([0-9A-F]{8}) [0-9A-F]+ +(.*)$", out, re.M)
            if not m or not marked or int(marked.group(1), 16) != int(m.group(2), 16) or \
                    marked.group(2).strip() != m.group(1).strip():
                failures.append("the instruction is not located in the listing:\n" + out[-3000:])
            if not re.search(r"^BLOCK \d+ linear=", out, re.M) or not re.search(r"^\s+0:\s+[0-9a-f]{2} ", out, re.M):
                failures.append("no host code shown:\n" + out[-3000:])

        code, out = harness(testbed, "port", work, "sparse")
        if code != 1 or "ports" not in out:
            failures.append("a changed port log is not flagged:\n" + out[-3000:])
    for failure in failures:
        print("FAIL " + failure)
    print("diff harness test: %s" % ("%d failures" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
