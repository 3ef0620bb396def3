#!/usr/bin/env python3
"""The end-to-end runner's own tests, run against the stand-in program."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "runner.py")
STANDIN = os.path.join(HERE, "standin.py")


def process_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarvik_runner_test_")
        self.expected = os.path.join(self.tmp, "hello.txt")
        with open(self.expected, "w") as f:
            f.write("hello\n")
        self.expected_bin = os.path.join(self.tmp, "bytes.bin")
        with open(self.expected_bin, "wb") as f:
            f.write(bytes([0, 1, 2, 3]))
        self.pidfile = os.path.join(self.tmp, "pids")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_runner(self, program_lines, extra):
        program = os.path.join(self.tmp, "PROG.TXT")
        with open(program, "w") as f:
            f.write("\n".join(program_lines) + "\n")
        env = dict(os.environ, TARVIK_LEAKED="1", STANDIN_PIDFILE=self.pidfile)
        env.pop("TARVIK_E2E_KEEP", None)
        start = time.monotonic()
        done = subprocess.run([sys.executable, RUNNER, "--binary", STANDIN, "--program", program]
                              + extra, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        return done.returncode, done.stdout.decode(), time.monotonic() - start

    def test_table(self):
        hello = "RESULT.TXT=" + self.expected
        cases = [
            # (name, program lines, runner arguments, exit code, texts in the output)
            ("passes", ["checkenv", "write RESULT.TXT hello", "print fine"],
             ["--expect", hello, "--conf", "[cpu]", "--conf", "core=normal"], 0, ["E2E PASSED"]),
            ("input files and binary results",
             ["checkenv", "writehex OUT.BIN 00010203"],
             ["--file", self.expected, "--file", self.expected + "=SUB/IN.TXT",
              "--expect", "OUT.BIN=" + self.expected_bin,
              "--check", "cmp hello.txt SUB/IN.TXT"], 0, ["E2E PASSED"]),
            ("exits non-zero", ["exit 3"], [], 1, ["exit code 3, expected 0"]),
            ("expected exit code", ["exit 3"], ["--exit", "3"], 0, ["E2E PASSED"]),
            ("logs Exit to error", ["print Exit to error: the CPU broke"], [], 1,
             ['stdout.txt holds "Exit to error:"', "the CPU broke"]),
            ("writes a wrong file", ["write RESULT.TXT wrong"], ["--expect", hello], 1,
             ["RESULT.TXT differs", "-hello", "+wrong"]),
            ("writes wrong bytes", ["writehex OUT.BIN 00010204"],
             ["--expect", "OUT.BIN=" + self.expected_bin], 1,
             ["OUT.BIN differs", "-00000000  00 01 02 03", "+00000000  00 01 02 04"]),
            ("writes no file", [], ["--expect", hello], 1, ["wrote no RESULT.TXT"]),
            ("result names ignore letter case", ["write result.txt hello"], ["--expect", hello],
             0, ["E2E PASSED"]),
            ("check fails", ["write RESULT.TXT no"], ["--check", "grep -q yes RESULT.TXT"], 1,
             ["check 'grep -q yes RESULT.TXT' exited 1"]),
            ("records audio through the disk driver", ["diskaudio"],
             ["--audio-file", "OUT.RAW", "--check", "grep -qx 'disk 100' ../work/OUT.RAW"], 0,
             ["E2E PASSED"]),
            ("an audio file name is a plain name", [], ["--audio-file", "../OUT.RAW"], 2,
             ["plain file name"]),
            ("arguments after -- replace the default", [], ["--exit", "9", "--", "-noconsole"], 0, ["E2E PASSED"]),
        ]
        for name, lines, extra, code, texts in cases:
            with self.subTest(name):
                got_code, output, _ = self.run_runner(lines, extra)
                self.assertEqual(got_code, code, output)
                for text in texts:
                    self.assertIn(text, output)

    def test_timeout_kills_the_whole_group(self):
        code, output, elapsed = self.run_runner(["spawn", "sleep 100"],
                                                ["--timeout", "1", "--timeout-scale", "2"])
        self.assertEqual(code, 1, output)
        self.assertIn("timed out after 2 s", output)
        self.assertLess(elapsed, 30)
        with open(self.pidfile) as f:
            pids = [int(p) for p in f.read().split()]
        self.assertEqual(len(pids), 2)
        deadline = time.monotonic() + 5
        while any(process_alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse([p for p in pids if process_alive(p)], "processes left over")

    def test_leftover_children_of_a_finished_run_are_killed(self):
        code, output, _ = self.run_runner(["spawn"], [])
        self.assertEqual(code, 0, output)
        with open(self.pidfile) as f:
            child = int(f.read().split()[1])
        deadline = time.monotonic() + 5
        while process_alive(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(process_alive(child))

    def test_binary_that_cannot_start(self):
        done = subprocess.run([sys.executable, RUNNER, "--binary", os.path.join(self.tmp, "none")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot start", done.stdout)

    def test_keep_keeps_the_directory(self):
        code, output, _ = self.run_runner(["write RESULT.TXT hello"], ["--keep"])
        self.assertEqual(code, 0, output)
        kept = output.split("kept ", 1)[1].strip()
        try:
            with open(os.path.join(kept, "c", "RESULT.TXT")) as f:
                self.assertEqual(f.read(), "hello\n")
            self.assertTrue(os.path.isfile(os.path.join(kept, "run.conf")))
        finally:
            shutil.rmtree(kept, ignore_errors=True)
        code, output, _ = self.run_runner([], [])
        self.assertNotIn("kept", output)


if __name__ == "__main__":
    unittest.main()
