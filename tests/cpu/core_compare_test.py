#!/usr/bin/env python3
"""The core comparison catches a dynamic core that differs: core_compare.py runs one program
through a wrapper of cpu_testbed that spoils what the dynamic core's runs leave, one way per
case, and must fail for each spoiled result and pass where only masked flags differ.

Usage: core_compare_test.py CPU_TESTBED BINARY SOURCE
"""

import os
import subprocess
import sys
import tempfile

COMPARER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "core_compare.py")

# The wrapper: runs the real bench, then changes the dynamic core's files as SPOIL says.
WRAPPER = r'''#!/usr/bin/env python3
import re, subprocess, sys
args = sys.argv[1:]
done = subprocess.run([%(testbed)r] + args, capture_output=True, text=True)
spoil = %(spoil)r
def value(option):
    return args[args.index(option) + 1] if option in args else None
if value("--core") == "dynamic" and (spoil != "slice1" or value("--slice") == "1"):
    if spoil == "slice1":  # one more port line at slice 1 only
        with open(value("--out"), "a") as f:
            f.write("OUT e9 1 0\n")
    elif spoil in ("carry", "aux"):
        bit = 0x001 if spoil == "carry" else 0x010
        path = value("--dump")
        text = open(path).read()
        text = re.sub(r"eflags ([0-9A-F]{8})", lambda m: "eflags %%08X" %% (int(m.group(1), 16) ^ bit), text)
        open(path, "w").write(text)
    elif spoil == "memory":
        with open(value("--dump"), "a") as f:
            f.write("# page 00099 0000000000000001\n")
    elif spoil == "exit":
        sys.exit(1)
sys.stdout.write(done.stdout)
sys.stderr.write(done.stderr)
sys.exit(done.returncode)
'''

# Spoiled result -> the comparison must pass (only flags outside the mask differ) or not.
CASES = [("nothing", True), ("slice1", False), ("carry", False), ("aux", True),
         ("memory", False), ("exit", False)]


def main():
    testbed, binary, source = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "program.asm")
        with open(program, "w") as f:  # the program's own runs, with AF outside the mask
            for line in open(source):
                if "core-compare:" in line and "flagmask" not in line:
                    f.write(line)
            f.write("; core-compare: flagmask FFFFFFEF\n")
        for spoil, should_pass in CASES:
            wrapper = os.path.join(work, "testbed_" + spoil)
            with open(wrapper, "w") as f:
                f.write(WRAPPER % {"testbed": testbed, "spoil": spoil})
            os.chmod(wrapper, 0o755)
            done = subprocess.run([sys.executable, COMPARER, "--testbed", wrapper, "--work", work,
                                   "--program", binary, program], capture_output=True, text=True)
            if (done.returncode == 0) != should_pass:
                failures.append("%s: comparison %s\n%s" % (spoil, "failed" if should_pass else "passed",
                                                          done.stdout[-1500:]))
    for failure in failures:
        print("FAIL " + failure)
    print("%d of %d cases as expected" % (len(CASES) - len(failures), len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
