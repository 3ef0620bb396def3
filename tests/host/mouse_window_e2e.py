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

mouse_window_e2e.py TARVIK MOUSE_CLICK.COM [CASE...]: exits 0 when every case passed; 77
(skip) when Xvfb or xdotool are missing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_files import PATIENCE, find_file, poll  # noqa: E402
from xvfb import Server  # noqa: E402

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


class Run:
    """One run of the binary on the guest (video mode `mode`) in a fresh directory."""

    def __init__(self, server, mode, autolock):
        self.server = server
        self.work = tempfile.mkdtemp(prefix="tarvik_mouse_window_")
        self.c = os.path.join(self.work, "c")
        os.makedirs(self.c)
        os.makedirs(os.path.join(self.work, "home"))
        shutil.copyfile(GUEST, os.path.join(self.c, "MOUSE.COM"))
        with open(os.path.join(self.work, "run.conf"), "w") as f:
            f.write(CONFIG % {"autolock": "true" if autolock else "false"})
        self.log_path = os.path.join(self.work, "out.txt")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                [TARVIK, "-conf", "run.conf", "-c", "mount c c", "-c", "c:",
                 "-c", "MOUSE.COM %x" % mode, "-c", "exit"],
                env=dict(server.env, HOME=os.path.join(self.work, "home")), cwd=self.work,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        poll("the guest's READY file",
             lambda: self.proc.poll() is not None or find_file(self.c, "READY"))
        if self.proc.poll() is not None:
            raise AssertionError("ended early")
        self.window = poll("the window", lambda: (server.run(
            "xdotool", "search", "--name", "^Tarvik", check=False).split() or [None])[-1])
        # The window takes the new mode's size a frame or more after the mode set, which a
        # loaded machine can show after READY: graphics cases wait for 640x480.
        if mode == 0x12:
            poll("the 640x480 window",
                 lambda: tuple(server.geometry(self.window)[2:]) == (640, 480))
        self.width, self.height = server.geometry(self.window)[2:]

    def move(self, px, py):
        self.server.run("xdotool", "mousemove", "--window", self.window, str(px), str(py))
        time.sleep(0.3)

    def move_by(self, dx, dy):
        self.server.run("xdotool", "mousemove_relative", "--", str(dx), str(dy))
        time.sleep(0.3)

    def click(self):
        self.server.run("xdotool", "click", "1")
        time.sleep(0.3)

    def records(self):
        """The reset's (AX, BX) and the events the handler saw, once the guest has ended."""
        self.proc.wait(timeout=PATIENCE)
        if self.proc.returncode != 0:
            raise AssertionError("exit code %d" % self.proc.returncode)
        path = find_file(self.c, "MOUSE.BIN")
        if path is None:
            raise AssertionError("no MOUSE.BIN")
        with open(path, "rb") as f:
            data = f.read()
        words = struct.unpack("<%dH" % (len(data) // 2), data)
        return words[:2], [words[3 + 4 * i:7 + 4 * i] for i in range(words[2])]

    def tail(self):
        with open(self.log_path) as f:
            return f.read()[-2000:]

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()


def clicks_at(positions):
    expected = []
    for x, y in positions:
        expected += [(LEFT_PRESSED, 1, x, y), (LEFT_RELEASED, 0, x, y)]
    return expected


def absolute_case(mode, position):
    def body(run):
        points = corner_points(run.width, run.height)
        for px, py in points:
            run.move(px, py)
            run.click()
        return clicks_at([position(px, py, run.width, run.height) for px, py in points])
    return body


def captured_case(run):
    run.move(run.width // 2, run.height // 2)
    run.click()  # captures the mouse
    time.sleep(1.0)  # motion before the capture is taken would be dropped
    moves = [(40, 20), (-100, -40), (7, 3)]
    x, y, positions = 320, 100, []
    for dx, dy in moves:
        run.move_by(dx, dy)
        run.click()
        x, y = x + dx, y + dy / 2.0
        positions.append((int(x), int(y)))
    return clicks_at(positions)


CASES = [
    ("text_absolute", 0x03, False, absolute_case(0x03, text_position)),
    ("vga_absolute", 0x12, False, absolute_case(0x12, vga_position)),
    ("text_captured", 0x03, True, captured_case),
]


def main():
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    failures = []
    for name, mode, autolock, body in CASES:
        if ONLY and name not in ONLY:
            continue
        server = Server(24)
        run = None
        try:
            run = Run(server, mode, autolock)
            expected = body(run)
            reset, events = run.records()
            if reset != (0xFFFF, 3):
                raise AssertionError("reset gave %04X %04X" % reset)
            if events != [tuple(e) for e in expected]:
                raise AssertionError("window %dx%d: handler saw %r, expected %r"
                                     % (run.width, run.height, events, expected))
            print("ok   %s" % name)
            shutil.rmtree(run.work, ignore_errors=True)
        except Exception as error:
            failures.append(name)
            print("FAIL %s: %s (files in %s)\n%s"
                  % (name, error, run.work if run else "-", run.tail() if run else ""))
        finally:
            if run is not None:
                run.close()
            server.close()
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
