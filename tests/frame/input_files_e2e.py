#!/usr/bin/env python3
"""-conf and -lang on files that are not regular (a FIFO nobody writes, /dev/zero), headless:
the start must not block or read without end. -conf falls back to the defaults with a log line
and runs (exit 0); -lang stops with its fatal message (exit 1); each within a few seconds.
Usage: input_files_e2e.py BINARY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    binary = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="tarvik-input-")
    failures = []
    try:
        fifo = os.path.join(base, "fifo")
        os.mkfifo(fifo)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   TARVIK_SDL_WAITONERROR="false", HOME=base)
        cases = [("-conf", fifo, 0, "is not a regular file"), ("-conf", "/dev/zero", 0, "is not a regular file"),
                 ("-lang", fifo, 1, "Can't load messages"), ("-lang", "/dev/zero", 1, "Can't load messages")]
        for option, path, code, text in cases:
            started = time.monotonic()
            try:
                run = subprocess.run([binary, option, path, "-c", "exit"], cwd=base, env=env, timeout=20,
                                     capture_output=True, text=True, errors="replace")
            except subprocess.TimeoutExpired:
                failures.append("%s %s: still running after 20 s" % (option, path))
                continue
            took = time.monotonic() - started
            if run.returncode != code:
                failures.append("%s %s: exit code %d" % (option, path, run.returncode))
            if text not in run.stdout + run.stderr:
                failures.append("%s %s: no %r in the output" % (option, path, text))
            if took > 5:
                failures.append("%s %s: took %.1f s" % (option, path, took))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("\n".join("FAIL: " + failure for failure in failures))
    return int(bool(failures))


if __name__ == "__main__":
    sys.exit(main())
