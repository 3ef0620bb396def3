#!/usr/bin/env python3
"""The host mouse in a window on a virtual X server: the real binary runs a guest program
(guest/mouse_click.asm) whose INT 33h event handler records left presses and releases.
xdotool moves the pointer over the window and clicks; the handler must see AX=02h with the
left button down, then AX=04h, at the position the driver maps the pointer to.

Without autolock the driver takes the pointer's place in the window, as a fraction of the
image (the pixel over size - 1, in single precision as the front end and the driver compute
it), truncated and clamped to the range:
- text mode 03h (720 x 400 pixels, a 9 x 16 font): every character cell is 8 x 8 units, so
  x = fraction x 720 x 8 / 9 and y = fraction x 400 x 8 / 16, in 0-639 and 0-199;
- graphics mode 12h: x = fraction x 639 and y = fraction x 479.
With autolock the first click captures the mouse (the guest does not see it); from then on
the position moves by the pointer's movement in mickeys: 1 unit per mickey across, 1/2 down.
The pointer moves on after a click only once the guest has handled it (its SEENn files), and
after the capturing click only once the binary holds the pointer (an X grab).

mouse_window_e2e.py TARVIK MOUSE_CLICK.COM [CASE...]: exits 0 when every case passed; 77
(skip) when Xvfb, xdotool or python3-xlib are missing."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_files import find_file  # noqa: E402
from guest_session import run_cases  # noqa: E402
from xvfb import XLIB_PYTHON  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
ONLY = set(sys.argv[3:])

CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=%(autolock)s
output=surface
[render]
frameskip=0
aspect=false
scaler=none
"""

LEFT_PRESSED, LEFT_RELEASED = 0x02, 0x04


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def text_position(px, py, width, height):
    """The driver's position for window pixel (px, py) in mode 03h."""
    fx, fy = f32(f32(px) / f32(width - 1)), f32(f32(py) / f32(height - 1))
    x = int(f32(f32(f32(fx * 720.0) * 8.0) / 9.0))
    y = int(f32(f32(f32(fy * 400.0) * 8.0) / 16.0))
    return min(x, 639), min(y, 199)


def vga_position(px, py, width, height):
    """The driver's position for window pixel (px, py) in mode 12h."""
    fx, fy = f32(f32(px) / f32(width - 1)), f32(f32(py) / f32(height - 1))
    return min(int(f32(fx * 639.0)), 639), min(int(f32(fy * 479.0)), 479)


def corner_points(width, height):
    """The middle, near the top left corner, near the bottom right."""
    return [(width // 2 + 4, height // 2), (3, 2), (width - 3, height - 2)]


def pointer_grabbed(server):
    """Whether another client holds the pointer: a grab of our own is refused with
    AlreadyGrabbed then (and given back at once when it succeeds)."""
    script = ("from Xlib import display, X\n"
              "d = display.Display()\n"
              "r = d.screen().root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, 0, 0, X.CurrentTime)\n"
              "d.ungrab_pointer(X.CurrentTime) if r == X.GrabSuccess else None\n"
              "d.sync()\n"
              "print(r == X.AlreadyGrabbed)\n")
    return server.run(XLIB_PYTHON, "-c", script) == "True"


class Run:
    """One run of the binary on the guest (video mode `mode`) in a fresh directory."""

    def __init__(self, start, mode, autolock):
        self.session = start(CONFIG % {"autolock": "true" if autolock else "false"},
                             name="MOUSE.COM", line="MOUSE.COM %x" % mode)
        self.clicks = 0
        # The window takes the new mode's size a frame or more after the mode set, which a
        # loaded machine can show after READY: graphics cases wait for 640x480.
        if mode == 0x12:
            self.session.wait_size((640, 480))
        self.width, self.height = self.session.size()

    def move(self, px, py):
        self.session.move(px, py)

    def move_by(self, dx, dy):
        self.session.server.run("xdotool", "mousemove_relative", "--", str(dx), str(dy))

    def click(self):
        """A click the guest sees: the pointer moves on only once it has both events."""
        self.session.click()
        self.clicks += 1
        self.session.until("the handler's click %d" % self.clicks,
                           lambda: find_file(self.session.c, "SEEN%d" % (2 * self.clicks)))

    def capture(self):
        """The click that captures the mouse (the guest does not see it)."""
        self.session.click()
        self.session.until("the mouse capture", lambda: pointer_grabbed(self.session.server))

    def records(self):
        """The reset's (AX, BX) and the events the handler saw, once the guest has ended."""
        self.session.finish()
        if self.session.proc.returncode != 0:
            raise AssertionError("exit code %d" % self.session.proc.returncode)
        path = find_file(self.session.c, "MOUSE.BIN")
        if path is None:
            raise AssertionError("no MOUSE.BIN")
        with open(path, "rb") as f:
            data = f.read()
        words = struct.unpack("<%dH" % (len(data) // 2), data)
        return words[:2], [words[3 + 4 * i:7 + 4 * i] for i in range(words[2])]


def clicks_at(positions):
    expected = []
    for x, y in positions:
        expected += [(LEFT_PRESSED, 1, x, y), (LEFT_RELEASED, 0, x, y)]
    return expected


def absolute_case(position):
    def body(run):
        points = corner_points(run.width, run.height)
        for px, py in points:
            run.move(px, py)
            run.click()
        return clicks_at([position(px, py, run.width, run.height) for px, py in points])
    return body


def captured_case(run):
    run.move(run.width // 2, run.height // 2)
    run.capture()
    moves = [(40, 20), (-100, -40), (7, 3)]
    x, y, positions = 320, 100, []
    for dx, dy in moves:
        run.move_by(dx, dy)
        run.click()
        x, y = x + dx, y + dy / 2.0
        positions.append((int(x), int(y)))
    return clicks_at(positions)


def case(mode, autolock, body):
    def run_case(start):
        run = Run(start, mode, autolock)
        expected = body(run)
        reset, events = run.records()
        if reset != (0xFFFF, 3):
            raise AssertionError("reset gave %04X %04X" % reset)
        if events != [tuple(e) for e in expected]:
            raise AssertionError("window %dx%d: handler saw %r, expected %r; %s"
                                 % (run.width, run.height, events, expected, run.session.tail()))
    return run_case


CASES = [
    ("text_absolute", case(0x03, False, absolute_case(text_position))),
    ("vga_absolute", case(0x12, False, absolute_case(vga_position))),
    ("text_captured", case(0x03, True, captured_case)),
]


if __name__ == "__main__":
    sys.exit(run_cases(TARVIK, GUEST, "tarvik_mouse_window_", CASES, ONLY, ("python3-xlib",)))
