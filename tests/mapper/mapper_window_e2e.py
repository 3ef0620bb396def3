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
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from guest_files import find_file  # noqa: E402
from guest_session import run_cases  # noqa: E402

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
    """One run of the binary on the key logger (usescancodes `scan`, the mapping file
    `mapper_file`, more options in `args`)."""

    def __init__(self, start, scan=True, mapper_file=None, args=(), wait_ready=True):
        files = {"mapper.txt": mapper_file} if mapper_file is not None else {}
        self.session = start(CONFIG % {"scan": "true" if scan else "false"}, args=args,
                             line="KEYLOG.COM", files=files, wait_ready=wait_ready)
        self.mapper = os.path.join(self.session.work, "mapper.txt")

    def size(self):
        return self.session.size()

    def keys(self, *names):
        # At a typist's pace: the emulated keyboard queues at most 32 bytes.
        for name in names:
            self.session.keys(name, delay=60)
            time.sleep(0.15)

    def keycode(self, code):
        self.session.keycode(code)
        time.sleep(0.15)

    def click(self, x, y):
        self.session.click(x, y)

    def shot(self):
        """The window's pixels as bytes of grey levels (None while it changes its size)."""
        path = os.path.join(self.session.work, "shot.gray")
        try:
            self.session.server.run("import", "-window", self.session.win, "-depth", "8", "gray:" + path)
        except RuntimeError:
            return None
        with open(path, "rb") as f:
            return f.read()

    def until_shot(self, what, condition):
        """The first screenshot of the window for which condition(pixels) holds."""
        def matches():
            data = self.shot()
            return data if data is not None and condition(data) else None
        return self.session.until(what, matches)

    def key_bytes(self):
        self.session.finish()
        path = find_file(self.session.c, "KEYS.BIN")
        if path is None:
            raise AssertionError("no KEYS.BIN (exit %s)" % self.session.proc.returncode)
        with open(path, "rb") as f:
            return " ".join("%02X" % b for b in f.read())


KEY_BYTES = ("1E 9E E0 48 E0 C8 E0 1C E0 9C E0 1D E0 9D E0 35 E0 B5 E1 1D 45 E1 9D C5 "
             "E0 53 E0 D3 56 D6 38 B8 01 81")


def keys_case(scan):
    def body(start):
        run = Run(start, scan=scan)
        run.keys("a", "Up", "KP_Enter")
        run.keycode(105)  # right Ctrl (xdotool presses the left one with it)
        run.keys("KP_Divide", "Pause", "Delete")
        run.keycode(94)  # the 102nd key
        run.keys("alt+Tab", "Escape")
        got = run.key_bytes()
        if got != KEY_BYTES:
            raise AssertionError("guest saw %s, expected %s" % (got, KEY_BYTES))
    return body


def default_lines():
    """The default binds of the key and modifier events (the hot keys come from the test)."""
    with open(os.path.join(HERE, "default_mapper.txt")) as f:
        return [line for line in f.read().splitlines() if not line.startswith("hand_")]


# Rectangles of the mapper screen (x, y, width, height).
KEY_ESC, KEY_ENTER, KP_0, SAVE = (5, 30, 28, 20), (397, 70, 56, 40), (117, 250, 56, 20), (400, 450, 50, 20)
EXIT_AT, ADD_AT, NEXT_AT, MOD2_AT, KEY_A_AT = (455, 455), (255, 385), (255, 405), (25, 437), (66, 95)


def screen_problem(data):
    """What the screenshot lacks of the mapper screen (black and white, frames around Esc,
    Enter, keypad 0 and Save), or None."""
    if len(data) != 640 * 480:
        return "the window is not 640x480"
    levels = set(data)
    if not levels <= {0, 255}:
        return "colours other than black and white: %r" % sorted(levels)[:8]
    for x, y, rw, rh in (KEY_ESC, KEY_ENTER, KP_0, SAVE):
        for i in range(rw):
            for yy in (y, y + rh - 1):
                if data[yy * 640 + x + i] != 255:
                    return "no frame at %d,%d" % (x + i, yy)
        for j in range(rh):
            for xx in (x, x + rw - 1):
                if data[(y + j) * 640 + xx] != 255:
                    return "no frame at %d,%d" % (xx, y + j)
    return None


def mapper_screen(run):
    """The mapper screen's pixels once it is drawn: from then on it takes clicks."""
    run.session.wait_size((640, 480))
    problems = []

    def drawn(data):
        problems[:] = [screen_problem(data)]
        return problems[0] is None
    try:
        return run.until_shot("the mapper screen", drawn)
    except AssertionError as error:
        raise AssertionError("%s; the last screenshot: %s" % (error, problems and problems[0]))


def event_line(data):
    return data[352 * 640:366 * 640]


def mod2_filled(data):
    return all(data[(434 + y) * 640 + 62 + x] == 255 for y in range(16) for x in range(16))


def hot_keys_case(start):
    text = "\n".join(['hand_shutdown "key 113 mod1" ', 'hand_mapper "key 282 mod1" '] +
                     default_lines()) + "\n"
    run = Run(start, mapper_file=text)
    before = run.size()
    run.keys("ctrl+F9")  # no longer the quit key: the guest sees Ctrl and F9
    for _ in range(2):
        run.keys("ctrl+F1")
        data = mapper_screen(run)
        # The event line shows text once A is selected; without a selection it did not.
        run.click(*KEY_A_AT)
        run.until_shot("the event line", lambda d: event_line(d) != event_line(data) and 255 in event_line(d))
        # The filled box appears in mod2 once ticked.
        run.click(*MOD2_AT)
        run.until_shot("a filled square in the mod2 box", mod2_filled)
        run.click(*MOD2_AT)  # untick: the file is not saved anyway
        run.click(*EXIT_AT)
        run.session.wait_size(before)
    run.keys("Escape")
    got = run.key_bytes()
    if got.split()[:4] not in (["1D", "43", "C3", "9D"], ["1D", "43", "9D", "C3"]):
        raise AssertionError("Ctrl+F9 gave the guest %s" % got)
    # Ctrl+Q is the quit key now: a second guest run waits for it.
    run2 = Run(start, mapper_file=text)
    run2.keys("ctrl+q")
    run2.session.finish()
    if run2.session.proc.returncode != 0:
        raise AssertionError("Ctrl+Q: exit code %d" % run2.session.proc.returncode)
    if find_file(run2.session.c, "KEYS.BIN"):
        raise AssertionError("the guest ended by itself")


def editor_case(start):
    run = Run(start, args=["-startmapper"], wait_ready=False)
    mapper_screen(run)
    run.click(*KEY_A_AT)
    run.click(*ADD_AT)
    run.keys("b")
    run.click(*NEXT_AT)  # after Add the first bind shows again: step to the new one
    run.click(*MOD2_AT)
    run.click(SAVE[0] + 5, SAVE[1] + 5)
    run.click(*EXIT_AT)
    run.session.wait_ready()
    with open(run.mapper) as f:
        text = f.read()
    if '\nkey_a "key 97" "key 98 mod2" \n' not in text:
        raise AssertionError("mapper.txt: %s" % [l for l in text.splitlines() if l.startswith("key_a ")])
    run.keys("alt+b", "Escape")
    got = run.key_bytes()
    # xdotool may let Alt go before B.
    if got not in ("38 1E 9E B8 01 81", "38 1E B8 9E 01 81"):
        raise AssertionError("Alt+B gave the guest %s" % got)


CASES = [("keys_scan", keys_case(True)), ("keys_symbols", keys_case(False)),
         ("hot_keys", hot_keys_case), ("editor", editor_case)]


if __name__ == "__main__":
    sys.exit(run_cases(TARVIK, GUEST, "tarvik_mapper_window_", CASES, ONLY, ("import", "python3-xlib")))
