#!/usr/bin/env python3
"""Start-up and shutdown of the real binary, headless: the version query, the fatal paths
with their exit codes and waits, and a host without audio.

Usage: startup_e2e.py BINARY. Exit 0 when every case passes."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

VERSION = b"0.65\n"


def run(binary, args, env_changes, timeout=30):
    """Runs the binary in fresh working and home directories. Returns (exit code, stdout
    bytes, lines of stdout.txt or None, seconds, files left in the working directory)."""
    root = tempfile.mkdtemp(prefix="tarvik_startup_")
    try:
        work, home = os.path.join(root, "work"), os.path.join(root, "home")
        os.mkdir(work)
        os.mkdir(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
        env.update({"HOME": home, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        env.update(env_changes)
        start = time.monotonic()
        proc = subprocess.run([binary] + args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        seconds = time.monotonic() - start
        log = None
        path = os.path.join(work, "stdout.txt")
        if os.path.exists(path):
            with open(path, "rb") as f:
                log = f.read().decode("utf-8", "replace").splitlines()
        return proc.returncode, proc.stdout, log, seconds, sorted(os.listdir(work))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check(failures, name, condition, detail):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def last_lines(log):
    return [line for line in (log or []) if line][-2:]


def main(argv):
    binary = os.path.abspath(argv[1])
    failures = []

    for args in (["--version"], ["-noconsole", "--version"], ["-VERSION"]):
        for driver in ("dummy", "nonexistent"):
            name = "%s with SDL_VIDEODRIVER=%s" % (" ".join(args), driver)
            code, out, _, _, files = run(binary, args, {"SDL_VIDEODRIVER": driver})
            check(failures, name, code == 0, "exit %d" % code)
            check(failures, name, out == VERSION, "printed %r" % out)
            check(failures, name, files == [], "left %s" % files)

    with tempfile.TemporaryDirectory(prefix="tarvik_journal_") as scratch:
        journal = os.path.join(scratch, "journal.txt")
        no_wait = {"TARVIK_SDL_WAITONERROR": "false", "TARVIK_JOURNAL": journal}
        code, _, log, seconds, _ = run(binary, ["-noconsole", "-lang", "/nope"], no_wait)
        with open(journal) as f:
            entries = f.read().splitlines()
    name = "-lang /nope"
    check(failures, name, code == 1, "exit %d" % code)
    check(failures, name, last_lines(log)[-1:] == ["Exit to error: MSG:Can't load messages: /nope"],
          "ends with %s" % last_lines(log))
    check(failures, name, entries[-1:] == ["destroy GUI_SectionDestroy"],
          "the journal ends with %s" % entries[-1:])
    check(failures, name, seconds < 4, "took %.1f s without waitonerror" % seconds)

    code, _, _, seconds, _ = run(binary, ["-noconsole", "-lang", "/nope"], {})
    name = "-lang /nope with waitonerror=true"
    check(failures, name, code == 1, "exit %d" % code)
    check(failures, name, seconds >= 5, "took only %.1f s" % seconds)

    code, _, log, seconds, _ = run(binary, ["-noconsole"], {"SDL_VIDEODRIVER": "nonexistent"})
    name = "SDL_VIDEODRIVER=nonexistent"
    check(failures, name, code == 1, "exit %d" % code)
    check(failures, name, bool(log) and log[-1].startswith("Exit to error: Can't init SDL "),
          "ends with %s" % last_lines(log))
    check(failures, name, seconds < 4, "waited %.1f s before the front end was set up" % seconds)

    code, _, log, _, _ = run(binary, ["-noconsole", "-c", "exit"], {"SDL_AUDIODRIVER": "nonexistent"})
    name = "SDL_AUDIODRIVER=nonexistent"
    check(failures, name, code == 0, "exit %d" % code)
    lines = log or []
    sdl = [i for i, l in enumerate(lines) if l.startswith("SDL:Can't init audio: ")]
    check(failures, name, bool(sdl), "no audio line in %s" % log)
    mixer = [i for i, l in enumerate(lines)
             if l.startswith("MIXER:Can't open audio: ") and l.endswith(" , running in nosound mode.")]
    check(failures, name, bool(sdl) and bool(mixer) and mixer[0] > sdl[0],
          "no mixer line after the SDL line in %s" % log)

    for failure in failures:
        print("FAILED " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
