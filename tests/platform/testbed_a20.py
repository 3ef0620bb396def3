#!/usr/bin/env python3
"""Runs the A20 guest program on the CPU test bench and checks what it reported on port E9h
and the one log line of the refused reset."""
import subprocess
import sys
import tempfile
import os

EXPECTED = [0x11, 0x22, 0x02, 0x33, 0x00, 0x00, 0xAA]


def main():
    testbed, program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "out.log")
        run = subprocess.run(
            [testbed, "--load", program + "@10000", "--entry", "1000:0000",
             "--budget", "10000", "--out", log],
            capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            print(f"cpu_testbed exited {run.returncode}\n{run.stdout}{run.stderr}")
            return 1
        reported = []
        with open(log) as lines:
            for line in lines:
                words = line.split()
                if len(words) == 4 and words[0] == "OUT" and int(words[1], 16) == 0xE9:
                    reported.append(int(words[3], 16))
        if reported != EXPECTED:
            print("port E9h got", [hex(v) for v in reported], "expected",
                  [hex(v) for v in EXPECTED])
            return 1
        reset_lines = [l for l in (run.stdout + run.stderr).splitlines() if "port 0x92" in l]
        if len(reset_lines) != 1:
            print("expected one log line for the refused reset, got", reset_lines)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
