#!/usr/bin/env python3
"""The whole machine in a window on a virtual X server: the real binary runs a guest
program (guest/winpat.asm) that sets mode 13h through INT 10h, programs the DAC and draws a
known picture straight into video memory. Screenshots of the window must equal the picture
sampled by ImageMagick; the title names the running program and follows the hot keys; keys
typed into the window reach the guest through INT 16h, which records them in KEYS.BIN until
Escape ends it (so a Tab after Alt was released in another window can be seen there).

A second guest (guest/modex360.asm) draws a 360x240 Mode X picture for the complex scalers'
right edge.

guest_window_e2e.py TARVIK WINPAT.COM [MODEX360.COM] [CASE...]: exits 0 when every case
passed; 77 (skip) when Xvfb, xdotool or ImageMagick are missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render", "hq"))
from guest_files import PATIENCE, find_file, poll  # noqa: E402
from guest_session import GuestSession  # noqa: E402
from winpat_picture import source_picture  # noqa: E402
from xvfb import Server  # noqa: E402
import hq_model  # noqa: E402
import scaler_model  # noqa: E402

TARVIK = os.path.abspath(sys.argv[1])
GUEST = os.path.abspath(sys.argv[2])
MODEX = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3].upper().endswith(".COM") else None
ONLY = set(sys.argv[4:] if MODEX else sys.argv[3:])
failures = []

TITLE = "Tarvik 0.65, Cpu Cycles:     3000, Frameskip  0, Program:   WINPAT"
TITLE_MAX = "Tarvik 0.65, Cpu Cycles:      max, Frameskip  0, Program:   WINPAT"
ESCAPE = b"\x1b\x01"  # (AL, AH) as INT 16h returns them

BASE_CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=%(output)s
%(sdl)s
[render]
frameskip=0
aspect=false
scaler=%(scaler)s
[cpu]
cycles=%(cycles)s
"""


class Run(GuestSession):
    """One run of the binary on the guest, in a fresh directory with its own drive C: (its
    own start-up; the output and waits are the shared session's)."""

    def __init__(self, server, work, output="surface", scaler="normal2x", cycles="3000", sdl=(),
                 guest=GUEST):
        self.server, self.work = server, work
        self.c = os.path.join(work, "c")
        os.makedirs(self.c)
        os.makedirs(os.path.join(work, "home"))
        program = os.path.basename(guest).upper()
        shutil.copyfile(guest, os.path.join(self.c, program))
        with open(os.path.join(work, "run.conf"), "w") as f:
            f.write(BASE_CONFIG % {"output": output, "scaler": scaler, "cycles": cycles,
                                  "sdl": "\n".join(sdl)})
        self.log_path = os.path.join(work, "out.txt")
        self.log = open(self.log_path, "w")
        env = dict(server.env, HOME=os.path.join(work, "home"))
        self.proc = subprocess.Popen(
            [TARVIK, "-conf", "run.conf", os.path.join("c", program), "-exit"],
            env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=self.log,
            stderr=subprocess.STDOUT, start_new_session=True)
        self.window = None
        # The guest creates READY once its picture is in video memory.
        poll("the guest's READY file", lambda: self.ended() or find_file(self.c, "READY"))
        expect(not self.ended(), "ended early: " + self.tail())
        self.window = poll("the window", self.find)

    def find(self):
        ids = self.server.run("xdotool", "search", "--name", "^Tarvik", check=False).split()
        return ids[-1] if ids else None

    def title(self):
        return self.server.run("xdotool", "getwindowname", self.window, check=False)

    def geometry(self):
        return self.server.geometry(self.window)

    def keys(self, *keys):
        # Real key events (XTEST) into the focused window.
        self.server.run("xdotool", "windowfocus", "--sync", self.window, check=False)
        for key in keys:
            self.server.run("xdotool", "key", "--delay", "100", key)

    def close_window(self):
        self.server.close_window(self.window)

    def wait(self):
        try:
            return self.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.kill()
            return -1

    def kill(self):
        if not self.ended():
            os.killpg(self.proc.pid, 9)
            self.proc.wait()

    def typed(self):
        path = find_file(self.c, "KEYS.BIN")
        if path is None:
            return None
        with open(path, "rb") as f:
            return f.read()


def screen_ae(server, work, crop, scale, fuzz=None):
    """AE of the crop of the screen against the source picture sampled by ImageMagick (or
    the reference already in ref.ppm)."""
    src, ref = os.path.join(work, "src.ppm"), os.path.join(work, "ref.ppm")
    if not os.path.exists(ref):
        source_picture(src)
        server.run("convert", src, "-sample", "%d%%" % (scale * 100), ref)
    root, shot = os.path.join(work, "root.ppm"), os.path.join(work, "shot.ppm")
    server.run("import", "-window", "root", root)
    x, y, w, h = crop
    server.run("convert", root, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", shot)
    fuzz = ["-fuzz", fuzz] if fuzz else []
    out = subprocess.run(["compare", "-metric", "AE"] + fuzz + [shot, ref, "null:"],
                         env=server.env, capture_output=True, text=True, timeout=60)
    return out.stderr.strip()


def complex_reference(server, work, scaler):
    """The guest's picture as the complex scaler draws it at 32-bit output: Scale2x by
    ImageMagick's -magnify (inside a black frame of one pixel, the renderer's zero border),
    the others by the reference model of the renderer's tests."""
    src, ref = os.path.join(work, "src.ppm"), os.path.join(work, "ref.ppm")
    source_picture(src)
    if scaler == "advmame2x":
        server.run("convert", src, "-bordercolor", "black", "-border", "1", "-magnify",
                   "-crop", "640x400+2+2", "+repage", ref)
        return ref
    with open(src, "rb") as f:
        data = f.read().split(b"\n", 3)[3]
    pixels = [data[i] << 16 | data[i + 1] << 8 | data[i + 2] for i in range(0, len(data), 3)]
    model = hq_model if scaler.startswith("hq") else scaler_model
    rows = model.scale(scaler, 32, 320, 200, pixels)
    with open(ref, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        f.write(b"".join(bytes([p >> 16 & 255, p >> 8 & 255, p & 255]) for row in rows for p in row))
    return ref


def window_of_size(run, size):
    """The window's geometry once it has the size: the guest's mode set reaches the window
    with a later frame than READY, and an output may replace the window on the way."""
    def matches():
        run.window = run.find() or run.window
        try:
            geometry = run.geometry()
        except RuntimeError:  # the window went away between the search and the query
            return None
        return geometry if geometry[2:] == size else None
    try:
        return poll("the window size", matches, 30)
    except AssertionError:
        raise AssertionError("window %r, expected the size %r" % (run.geometry(), size))


def expect_title(run, condition, what, timeout=PATIENCE):
    try:
        poll(what, lambda: condition(run.title()), timeout)
    except AssertionError:
        raise AssertionError("%s: title %r" % (what, run.title()))


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def case(name, depth=24):
    def wrap(body):
        if ONLY and name not in ONLY:
            return body
        server = Server(depth)
        work = tempfile.mkdtemp(prefix="tarvik_guest_window_")
        runs = []
        try:
            body(server, work, runs)
            print("ok   %s" % name)
            shutil.rmtree(work, ignore_errors=True)
        except Exception as error:  # one failing case does not stop the others
            failures.append(name)
            print("FAIL %s: %s (files in %s)" % (name, error, work))
        finally:
            for run in runs:
                run.kill()
            server.close()
        return body
    return wrap


def expect_picture(server, work, run, crop, scale, fuzz=None):
    """The picture appears with the next frames drawn after READY."""
    last = []

    def matches():
        last[:] = [screen_ae(server, work, crop, scale, fuzz)]
        return last[0] == "0"
    try:
        poll("the picture", matches)
    except AssertionError:
        raise AssertionError("AE %s; %s" % (last and last[0], run.tail()))


def picture_case(name, scaler, scale, output="surface", depth=24, fuzz=None):
    @case(name, depth)
    def _(server, work, runs):
        run = Run(server, work, output=output, scaler=scaler)
        runs.append(run)
        x, y, w, h = window_of_size(run, (320 * scale, 200 * scale))
        expect_picture(server, work, run, (x, y, w, h), scale, fuzz)
        expect_title(run, lambda title: title == TITLE, "the program's title")
        run.keys("space", "Escape")
        expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))
        expect(run.typed() == b" 9" + ESCAPE, "keys %r" % run.typed())


for tool in ("Xvfb", "xdotool", "xwininfo", "import", "compare", "convert"):
    if shutil.which(tool) is None:
        print("skipped: %s is not installed" % tool)
        sys.exit(77)

picture_case("surface_none_24", "none", 1)
picture_case("surface_normal2x_24", "normal2x", 2)
picture_case("openglnb_normal2x_24", "normal2x", 2, output="openglnb")
picture_case("surface_normal2x_16", "normal2x", 2, depth=16, fuzz="4%")
picture_case("overlay_normal2x_24", "normal2x", 2, output="overlay", fuzz="5%")


def complex_case(scaler, scale, depth=24, fuzz=None):
    @case("surface_%s_%d" % (scaler, depth), depth)
    def _(server, work, runs):
        complex_reference(server, work, scaler)
        run = Run(server, work, scaler=scaler)
        runs.append(run)
        x, y, w, h = window_of_size(run, (320 * scale, 200 * scale))
        expect_picture(server, work, run, (x, y, w, h), scale, fuzz)
        run.keys("Escape")
        expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))


complex_case("advmame2x", 2)
complex_case("supereagle", 2)
complex_case("advinterp3x", 3)
complex_case("hq2x", 2)
complex_case("hq3x", 3)
complex_case("hq2x", 2, depth=16, fuzz="4%")
complex_case("hq3x", 3, depth=16, fuzz="4%")


def modex_picture(path):
    """The Mode X guest's picture as a 360x240 PPM."""
    def rgb(i):
        return bytes([((i * 5) & 63) * 4, ((i * 13 + 7) & 63) * 4, ((i * 21 + 14) & 63) * 4])

    with open(path, "wb") as f:
        f.write(b"P6\n360 240\n255\n")
        f.write(b"".join(rgb(1 + (x // 8) % 15 + 16 * ((y // 16) & 1)) for y in range(240) for x in range(360)))


if MODEX:
    @case("modex360_advmame2x_24")
    def _(server, work, runs):
        # The right 8 columns (a partial block of the complex path) are drawn too.
        src, ref = os.path.join(work, "src.ppm"), os.path.join(work, "ref.ppm")
        modex_picture(src)
        server.run("convert", src, "-bordercolor", "black", "-border", "1", "-magnify",
                   "-crop", "720x480+2+2", "+repage", ref)
        run = Run(server, work, scaler="advmame2x", guest=MODEX)
        runs.append(run)
        x, y, w, h = window_of_size(run, (720, 480))
        expect_picture(server, work, run, (x, y, w, h), 2)
        run.keys("Escape")
        expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))


@case("title_cycles_max_and_close")
def _(server, work, runs):
    run = Run(server, work, cycles="max")
    runs.append(run)
    expect_title(run, lambda title: title == TITLE_MAX, "the title with max cycles")
    # Closing the window ends the whole machine normally while the guest waits for a key.
    run.close_window()
    expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))



@case("fixed_fullscreen")
def _(server, work, runs):
    # Centred on a larger fixed screen; on a smaller one the whole image still shows.
    run = Run(server, work, sdl=("fullscreen=true", "fullresolution=1024x768"))
    runs.append(run)
    expect_picture(server, work, run, (192, 184, 640, 400), 2)
    run.keys("ctrl+F9")
    expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))
    small = Run(server, os.path.join(work, "small"), sdl=("fullscreen=true", "fullresolution=320x200"))
    runs.append(small)
    expect(small.geometry()[2:] == (640, 400), "screen %r" % (small.geometry(),))
    # The virtual server has no 320x200 mode: the output stays centred on its screen.
    expect_picture(server, os.path.join(work, "small"), small, (192, 184, 640, 400), 2)
    small.keys("ctrl+F9")
    expect(small.wait() == 0, "exit code %s; %s" % (small.proc.returncode, small.tail()))


@case("opengl_window_resolution")
def _(server, work, runs):
    run = Run(server, work, output="opengl", sdl=("windowresolution=800x600",))
    runs.append(run)
    window_of_size(run, (800, 500))
    run.close_window()
    expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))


@case("hot_keys_and_pause")
def _(server, work, runs):
    run = Run(server, work)
    runs.append(run)
    expect_title(run, lambda title: title == TITLE, "the program's title")
    run.keys("ctrl+F8")
    expect_title(run, lambda title: title == TITLE.replace("Frameskip  0", "Frameskip  1"), "frame skip 1")
    expect("Frame Skip at 1" in run.output(), run.tail())
    run.keys("alt+Pause")
    expect_title(run, lambda title: title.endswith(" PAUSED"), "the pause")
    # The pause discards what arrives in its first half second; Pause ends it after that.
    for attempt in range(3):
        time.sleep(1.5)
        run.keys("Pause")
        try:
            expect_title(run, lambda title: not title.endswith(" PAUSED"), "the end of the pause", 10)
            break
        except AssertionError:
            if attempt == 2:
                raise
    # A close in that first half second still ends the machine normally; the guest saw
    # none of the hot keys.
    run.keys("alt+Pause")
    expect_title(run, lambda title: title.endswith(" PAUSED"), "the second pause")
    run.close_window()
    expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))
    expect(run.typed() == b"", "keys %r" % run.typed())
    second = Run(server, os.path.join(work, "second"))
    runs.append(second)
    second.keys("ctrl+F9")
    expect(second.wait() == 0, "exit code after Ctrl+F9 %s; %s" % (second.proc.returncode, second.tail()))


@case("tab_after_alt_tab")
def _(server, work, runs):
    run = Run(server, work)
    runs.append(run)
    server.run("xdotool", "windowfocus", "--sync", run.window)
    server.run("xdotool", "keydown", "alt")
    server.run("xdotool", "key", "Tab")  # dropped: Alt+Tab belongs to the desktop
    # Alt is released in another window; back here, a plain Tab reaches the guest.
    other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=server.env,
                             stderr=subprocess.DEVNULL)
    try:
        ids = poll("the other window",
                   lambda: server.run("xdotool", "search", "--name", "^other", check=False).split())
        server.run("xdotool", "windowfocus", "--sync", ids[0])
        server.run("xdotool", "keyup", "alt")
        run.keys("Tab", "Escape")
        expect(run.wait() == 0, "exit code %s; %s" % (run.proc.returncode, run.tail()))
    finally:
        other.kill()
        other.wait()
    expect(run.typed() == b"\t\x0f" + ESCAPE, "keys %r" % run.typed())


if failures:
    print("failed: " + ", ".join(failures))
    sys.exit(1)
sys.exit(0)
