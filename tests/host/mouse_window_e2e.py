#!/usr/bin/env python3
"""The host mouse in a window on a virtual X server: the real binary runs a guest program
(guest/mouse_click.asm) whose INT 33h event handler records left presses and releases.
xdotool moves the pointer over the window and clicks; the handler must see AX=02h with the
left button down, then AX=04h, at the position the driver maps the window pixel to.

Without autolock the driver takes the pointer's place in the window: in text mode 03h
(720 x 400 pixels, a 9 x 16 font) every character cell is 8 x 8 units, so
x = fraction of the width x 720 x 8 / 9 and y = fraction of the height x 400 x 8 / 16,
each fraction being the pixel over (size - 1), computed in single precision as the front
end and the driver do, truncated, and clamped to 639 and 199.

mouse_window_e2e.py TARVIK MOUSE_CLICK.COM: exits 0 when the clicks arrived as expected;
77 (skip) when Xvfb or xdotool are missing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Server  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
# Generous: the machine may be loaded, and the sanitizer tree runs several times slower.
PATIENCE = 90.0

CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=surface
[render]
frameskip=0
aspect=false
scaler=none
"""

LEFT_PRESSED, LEFT_RELEASED = 0x02, 0x04


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def guest_position(px, py, width, height):
    """The driver's position for window pixel (px, py) in mode 03h."""
    fx, fy = f32(f32(px) / f32(width - 1)), f32(f32(py) / f32(height - 1))
    x = int(f32(f32(f32(fx * 720.0) * 8.0) / 9.0))
    y = int(f32(f32(f32(fy * 400.0) * 8.0) / 16.0))
    return min(x, 639), min(y, 199)


def poll(what, condition):
    end = time.monotonic() + PATIENCE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def find_file(directory, name):
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            return os.path.join(directory, entry)
    return None


def main():
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    server = Server(24)
    work = tempfile.mkdtemp(prefix="tarvik_mouse_window_")
    c = os.path.join(work, "c")
    os.makedirs(c)
    os.makedirs(os.path.join(work, "home"))
    shutil.copyfile(GUEST, os.path.join(c, "MOUSE.COM"))
    with open(os.path.join(work, "run.conf"), "w") as f:
        f.write(CONFIG)
    log_path = os.path.join(work, "out.txt")
    proc = None
    try:
        with open(log_path, "w") as log:
            proc = subprocess.Popen(
                [TARVIK, "-conf", "run.conf", os.path.join("c", "MOUSE.COM"), "-exit"],
                env=dict(server.env, HOME=os.path.join(work, "home")), cwd=work,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
            poll("the guest's READY file",
                 lambda: proc.poll() is not None or find_file(c, "READY"))
            if proc.poll() is not None:
                raise AssertionError("ended early")
            window = poll("the window", lambda: (server.run(
                "xdotool", "search", "--name", "^Tarvik", check=False).split() or [None])[-1])
            _, _, width, height = server.geometry(window)
            # The middle of cell (40, 12), near the top left corner, near the bottom right.
            points = [(int(width * 40.5 / 80), int(height * 12.5 / 25)), (3, 2),
                      (width - 3, height - 2)]
            for px, py in points:
                server.run("xdotool", "mousemove", "--window", window, str(px), str(py))
                time.sleep(0.3)
                server.run("xdotool", "click", "1")
                time.sleep(0.3)
            proc.wait(timeout=PATIENCE)
            if proc.returncode != 0:
                raise AssertionError("exit code %d" % proc.returncode)
        path = find_file(c, "MOUSE.BIN")
        if path is None:
            raise AssertionError("no MOUSE.BIN")
        with open(path, "rb") as f:
            data = f.read()
        words = struct.unpack("<%dH" % (len(data) // 2), data)
        reset_ax, reset_bx, count = words[:3]
        if (reset_ax, reset_bx) != (0xFFFF, 3):
            raise AssertionError("reset gave %04X %04X" % (reset_ax, reset_bx))
        records = [words[3 + 4 * i:7 + 4 * i] for i in range(count)]
        expected = []
        for px, py in points:
            x, y = guest_position(px, py, width, height)
            expected += [(LEFT_PRESSED, 1, x, y), (LEFT_RELEASED, 0, x, y)]
        if records != [tuple(e) for e in expected]:
            raise AssertionError("window %dx%d, clicks at %r: handler saw %r, expected %r"
                                 % (width, height, points, records, expected))
        print("ok   clicks at %r in a %dx%d window reached the handler" % (points, width, height))
        shutil.rmtree(work, ignore_errors=True)
        return 0
    except Exception as error:
        tail = open(log_path).read()[-2000:] if os.path.exists(log_path) else ""
        print("FAIL %s (files in %s)\n%s" % (error, work, tail))
        return 1
    finally:
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, 9)
            proc.wait()
        server.close()


if __name__ == "__main__":
    sys.exit(main())
