#!/usr/bin/env python3
"""A quit always quits: the real binary runs a batch loop of built-in commands (or one long
TYPE to the console, a write that runs no guest code) and gets SIGTERM or SIGINT (headless),
or the window's close button or Ctrl+F9 (under a virtual X server). It must exit with code 0
within a second, while the loop would run on for ever.

quit_e2e.py BINARY headless|x11 [SCALE]: SCALE multiplies the second (the sanitizer tree). Exits 0 when every case passed; 77 (skip) for x11 when Xvfb,
xdotool or python3-xlib are missing."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from headless import environment as headless_env, tarvik_args  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MODE = sys.argv[2]
CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\nautolock=false\n[cpu]\ncycles=max\n"
LOOPS = {
    "loopa": ":loop\r\nrem nothing\r\ngoto loop\r\n",
    "loopb": ":loop\r\necho x > NUL\r\ngoto loop\r\n",
}
GRACE = 1.0 * (float(sys.argv[3]) if len(sys.argv) > 3 else 1.0)  # seconds from the quit to the exit


def start(base, command, env):
    c_dir, work = os.path.join(base, "c"), os.path.join(base, "work")
    os.makedirs(c_dir, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    for name, text in LOOPS.items():
        with open(os.path.join(c_dir, name.upper() + ".BAT"), "w", newline="") as batch:
            batch.write(text)
    big = os.path.join(c_dir, "BIG.TXT")
    if command.startswith("type") and not os.path.exists(big):
        with open(big, "wb") as out:
            line = b"A long console write runs no guest code at all.\r\n"
            out.write(line * (60 * 1024 * 1024 // len(line)))
    with open(os.path.join(work, "run.conf"), "w") as conf:
        conf.write(CONFIG)
    args = tarvik_args(BINARY, ["mount c " + c_dir, "c:", command])
    return subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def judge(name, proc, quit_action, failures, settle=1.5):
    time.sleep(settle)
    if proc.poll() is not None:
        failures.append("%s: ended by itself with %d before the quit" % (name, proc.returncode))
        return
    quit_action()
    asked = time.monotonic()
    try:
        code = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        failures.append("%s: still running 10 s after the quit" % name)
        return
    took = time.monotonic() - asked
    if code != 0:
        failures.append("%s: exit code %d" % (name, code))
    if took > GRACE:
        failures.append("%s: exit took %.2f s" % (name, took))


def headless(base, failures):
    env = headless_env(base)
    cases = [("rem loop, SIGTERM", "call loopa.bat", signal.SIGTERM),
             ("echo > NUL loop, SIGINT", "call loopb.bat", signal.SIGINT),
             ("long TYPE, SIGTERM", "type big.txt", signal.SIGTERM)]
    for name, command, number in cases:
        proc = start(base, command, env)
        judge(name, proc, lambda: proc.send_signal(number), failures)


def x11(base, failures):
    for tool in ("Xvfb", "xdotool", "xdpyinfo"):
        if shutil.which(tool) is None:
            print("SKIP: %s missing" % tool)
            return 77
    from xvfb import Server
    server = Server(24)
    try:
        env = dict(headless_env(base), DISPLAY=server.display, SDL_VIDEODRIVER="x11")

        def window():
            for _ in range(100):
                ids = server.run("xdotool", "search", "--name", "^Tarvik", check=False).split()
                if ids:
                    return ids[0]
                time.sleep(0.1)
            return None

        def shutdown_key(win):
            server.run("xdotool", "windowfocus", "--sync", win, check=False)
            server.run("xdotool", "key", "ctrl+F9")

        cases = [("rem loop, window closed", "call loopa.bat", server.close_window),
                 ("echo > NUL loop, Ctrl+F9", "call loopb.bat", shutdown_key),
                 ("long TYPE, window closed", "type big.txt", server.close_window)]
        for name, command, action in cases:
            proc = start(base, command, env)
            win = window()
            if win is None:
                proc.kill()
                proc.wait()
                failures.append("%s: no window" % name)
                continue
            judge(name, proc, lambda: action(win), failures, settle=1.0)
    finally:
        server.close()
    return 0


def main():
    base = tempfile.mkdtemp(prefix="tarvik-quit-")
    failures = []
    try:
        if MODE == "x11":
            if x11(base, failures) == 77:
                return 77
        else:
            headless(base, failures)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
