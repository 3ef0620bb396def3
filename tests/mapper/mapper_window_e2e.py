#!/usr/bin/env python3
"""The key mapper in the real binary on a virtual X server. A guest (guest/keylog.asm) logs
every byte of port 60h until the Esc break code; xdotool sends host keys and clicks.

- keys_scan, keys_symbols: host keys reach the guest as the right scan codes through the
  bind model, with usescancodes=true (X key codes) and false (key symbols); Alt+Tab sends
  no Tab.
- hot_keys: a hot key rebound in mapper.txt (the quit key on Ctrl+Q) works and its default
  key (Ctrl+F9) then reaches the guest; Ctrl+F1 opens the 640x480 mapper screen (checked in
  a screenshot against the layout), Exit restores the window, a second Ctrl+F1 opens it again.
- editor: with -startmapper and no mapping file, click key_a, Add, press b, Next, tick mod2,
  Save, Exit: mapper.txt holds the new bind, the guest starts, and Alt+B gives it Alt+A.

mapper_window_e2e.py TARVIK KEYLOG.COM [CASE...]: 0 when every case passed; 77 (skip) when
Xvfb, xdotool, ImageMagick or python3-xlib are missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from guest_files import PATIENCE, find_file, poll  # noqa: E402
from xvfb import XLIB_PYTHON, Server  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
ONLY = set(sys.argv[3:])

CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=surface
usescancodes=%(scan)s
[render]
frameskip=0
aspect=false
scaler=none
"""


class Run:
    def __init__(self, server, scan=True, mapper_file=None, args=(), wait_ready=True):
        self.server = server
        self.work = tempfile.mkdtemp(prefix="tarvik_mapper_window_")
        self.c = os.path.join(self.work, "c")
        os.makedirs(self.c)
        os.makedirs(os.path.join(self.work, "home"))
        shutil.copyfile(GUEST, os.path.join(self.c, "KEYLOG.COM"))
        with open(os.path.join(self.work, "run.conf"), "w") as f:
            f.write(CONFIG % {"scan": "true" if scan else "false"})
        self.mapper = os.path.join(self.work, "mapper.txt")
        if mapper_file is not None:
            with open(self.mapper, "w") as f:
                f.write(mapper_file)
        self.log_path = os.path.join(self.work, "out.txt")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                [TARVIK, "-conf", "run.conf"] + list(args) +
                ["-c", "mount c c", "-c", "c:", "-c", "KEYLOG.COM", "-c", "exit"],
                env=dict(server.env, HOME=os.path.join(self.work, "home")), cwd=self.work,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        self.window = poll("the window", lambda: (server.run(
            "xdotool", "search", "--name", "^Tarvik", check=False).split() or [None])[-1])
        if wait_ready:
            self.wait_ready()

    def wait_ready(self):
        poll("the guest's READY file",
             lambda: self.proc.poll() is not None or find_file(self.c, "READY"))
        if self.proc.poll() is not None:
            raise AssertionError("ended early")

    def size(self):
        return self.server.geometry(self.window)[2:]

    def keys(self, *names):
        self.server.run("xdotool", "windowfocus", "--sync", self.window, check=False)
        for name in names:
            self.server.run("xdotool", "key", "--delay", "60", name)
            time.sleep(0.15)

    def keycode(self, code):
        """One press and release of an X key code through XTest (keys without a keysym)."""
        script = ("from Xlib import display, X\nfrom Xlib.ext import xtest\n"
                  "d = display.Display()\n"
                  "xtest.fake_input(d, X.KeyPress, %d); d.sync()\n"
                  "import time; time.sleep(0.06)\n"
                  "xtest.fake_input(d, X.KeyRelease, %d); d.sync()\n") % (code, code)
        self.server.run(XLIB_PYTHON, "-c", script)
        time.sleep(0.15)

    def click(self, x, y):
        self.server.run("xdotool", "mousemove", "--window", self.window, str(x), str(y))
        time.sleep(0.1)
        self.server.run("xdotool", "click", "1")
        time.sleep(0.3)

    def shot(self):
        """The window's pixels as (width, height, bytes of grey levels)."""
        path = os.path.join(self.work, "shot.gray")
        self.server.run("import", "-window", self.window, "-depth", "8", "gray:" + path)
        with open(path, "rb") as f:
            data = f.read()
        w, h = self.size()
        return w, h, data

    def key_bytes(self):
        self.proc.wait(timeout=PATIENCE)
        path = find_file(self.c, "KEYS.BIN")
        if path is None:
            raise AssertionError("no KEYS.BIN (exit %s)" % self.proc.returncode)
        with open(path, "rb") as f:
            return " ".join("%02X" % b for b in f.read())

    def tail(self):
        with open(self.log_path) as f:
            return f.read()[-2000:]

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()


KEY_BYTES = ("1E 9E E0 48 E0 C8 E0 1C E0 9C E0 1D E0 9D E0 35 E0 B5 E1 1D 45 E1 9D C5 "
             "E0 53 E0 D3 56 D6 38 B8 01 81")


def keys_case(scan):
    def body(server):
        run = Run(server, scan=scan)
        try:
            run.keys("a", "Up", "KP_Enter")
            run.keycode(105)  # right Ctrl (xdotool presses the left one with it)
            run.keys("KP_Divide", "Pause", "Delete")
            run.keycode(94)  # the 102nd key
            run.keys("alt+Tab", "Escape")
            got = run.key_bytes()
            if got != KEY_BYTES:
                raise AssertionError("guest saw %s, expected %s" % (got, KEY_BYTES))
        finally:
            run.close()
        return run
    return body


def default_lines():
    """The default binds of the key and modifier events (the hot keys come from the test)."""
    with open(os.path.join(HERE, "default_mapper.txt")) as f:
        return [line for line in f.read().splitlines() if not line.startswith("hand_")]


# Rectangles of the mapper screen (x, y, width, height).
KEY_ESC, KEY_ENTER, KP_0, SAVE = (5, 30, 28, 20), (397, 70, 56, 40), (117, 250, 56, 20), (400, 450, 50, 20)
EXIT_AT, ADD_AT, NEXT_AT, MOD2_AT, KEY_A_AT = (455, 455), (255, 385), (255, 405), (25, 437), (66, 95)


def check_screen(run):
    w, h, data = run.shot()
    if (w, h) != (640, 480):
        raise AssertionError("mapper screen is %dx%d" % (w, h))
    levels = set(data)
    if not levels <= {0, 255}:
        raise AssertionError("colours other than black and white: %r" % sorted(levels)[:8])
    for x, y, rw, rh in (KEY_ESC, KEY_ENTER, KP_0, SAVE):
        for i in range(rw):
            for yy in (y, y + rh - 1):
                if data[yy * w + x + i] != 255:
                    raise AssertionError("no frame at %d,%d" % (x + i, yy))
        for j in range(rh):
            for xx in (x, x + rw - 1):
                if data[(y + j) * w + xx] != 255:
                    raise AssertionError("no frame at %d,%d" % (xx, y + j))
    return data


def hot_keys_case(server):
    text = "\n".join(['hand_shutdown "key 113 mod1" ', 'hand_mapper "key 282 mod1" '] +
                     default_lines()) + "\n"
    run = Run(server, mapper_file=text)
    try:
        before = run.size()
        run.keys("ctrl+F9")  # no longer the quit key: the guest sees Ctrl and F9
        for _ in range(2):
            run.keys("ctrl+F1")
            poll("the mapper screen", lambda: run.size() == (640, 480), timeout=20)
            data = check_screen(run)
            run.click(*KEY_A_AT)
            time.sleep(0.3)
            # The event line shows text now; without a selection it did not.
            _, _, after = run.shot()
            row = lambda d: d[352 * 640:366 * 640]
            if row(after) == row(data) or 255 not in row(after):
                raise AssertionError("clicking A drew no event line")
            # The filled box appears in mod2 once ticked.
            run.click(*MOD2_AT)
            _, _, ticked = run.shot()
            if any(ticked[(434 + y) * 640 + 62 + x] != 255 for y in range(16) for x in range(16)):
                raise AssertionError("no filled square in the mod2 box")
            run.click(*MOD2_AT)  # untick: the file is not saved anyway
            run.click(*EXIT_AT)
            poll("the window back", lambda: run.size() == before, timeout=20)
        run.keys("Escape")
        got = run.key_bytes()
        if got.split()[:4] not in (["1D", "43", "C3", "9D"], ["1D", "43", "9D", "C3"]):
            raise AssertionError("Ctrl+F9 gave the guest %s" % got)
        # Ctrl+Q is the quit key now: a second guest run waits for it.
    finally:
        run.close()
    run2 = Run(server, mapper_file=text)
    try:
        run2.keys("ctrl+q")
        run2.proc.wait(timeout=PATIENCE)
        if run2.proc.returncode != 0:
            raise AssertionError("Ctrl+Q: exit code %d" % run2.proc.returncode)
        if find_file(run2.c, "KEYS.BIN"):
            raise AssertionError("the guest ended by itself")
    finally:
        run2.close()
    return run2


def editor_case(server):
    run = Run(server, args=["-startmapper"], wait_ready=False)
    try:
        poll("the mapper screen", lambda: run.size() == (640, 480), timeout=30)
        time.sleep(0.5)
        run.click(*KEY_A_AT)
        run.click(*ADD_AT)
        run.keys("b")
        run.click(*NEXT_AT)  # after Add the first bind shows again: step to the new one
        run.click(*MOD2_AT)
        run.click(SAVE[0] + 5, SAVE[1] + 5)
        run.click(*EXIT_AT)
        run.wait_ready()
        with open(run.mapper) as f:
            text = f.read()
        if '\nkey_a "key 97" "key 98 mod2" \n' not in text:
            raise AssertionError("mapper.txt: %s" % [l for l in text.splitlines() if l.startswith("key_a ")])
        run.keys("alt+b", "Escape")
        got = run.key_bytes()
        # xdotool may let Alt go before B.
        if got not in ("38 1E 9E B8 01 81", "38 1E B8 9E 01 81"):
            raise AssertionError("Alt+B gave the guest %s" % got)
    finally:
        run.close()
    return run


CASES = [("keys_scan", keys_case(True)), ("keys_symbols", keys_case(False)),
         ("hot_keys", hot_keys_case), ("editor", editor_case)]


def main():
    for tool in ("Xvfb", "xdotool", "xwininfo", "import"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    if subprocess.run([XLIB_PYTHON, "-c", "import Xlib"], capture_output=True).returncode != 0:
        print("skipped: python3-xlib is not installed")
        return 77
    failures = []
    for name, body in CASES:
        if ONLY and name not in ONLY:
            continue
        server = Server(24)
        # X keymaps bind Ctrl+Alt+Fn to console switching; free the keys.
        server.run("setxkbmap", "-option", "srvrkeys:none", check=False)
        try:
            run = body(server)
            print("ok   %s" % name)
            shutil.rmtree(run.work, ignore_errors=True)
        except Exception as error:
            failures.append(name)
            print("FAIL %s: %s" % (name, error))
        finally:
            server.close()
    if failures:
        print("failed: %s" % ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
