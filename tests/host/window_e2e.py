#!/usr/bin/env python3
"""The front end on a virtual X server: screenshots of each output compared with
ImageMagick's sampling of the source frame, the title, hot keys, pauses, closing the
window, Tab after Alt, and the priority on focus changes.

window_e2e.py PROBE [CASE...]: exits 0 when every case passed; 77 (skip) when Xvfb,
xdotool or ImageMagick are missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Server  # noqa: E402

PROBE = os.path.abspath(sys.argv[1])
ONLY = set(sys.argv[2:])
failures = []


class Probe:
    def __init__(self, server, work, settings, prefix=()):
        self.server, self.work = server, work
        self.marker = os.path.join(work, "ready")
        self.src = os.path.join(work, "src.ppm")
        self.log = open(os.path.join(work, "out.txt"), "w")
        self.proc = subprocess.Popen(
            list(prefix) + [PROBE, "--marker", self.marker, "--src", self.src, "--seconds", "25"] + settings,
            env=server.env, stdout=self.log, stderr=subprocess.STDOUT, cwd=work)
        for _ in range(200):
            if os.path.exists(self.marker) or self.proc.poll() is not None:
                break
            time.sleep(0.05)
        time.sleep(0.4)
        self.find()

    def find(self):
        ids = self.server.run("xdotool", "search", "--name", "^Tarvik", check=False).split()
        self.window = ids[-1] if ids else None
        return self.window

    def output(self):
        self.log.flush()
        with open(os.path.join(self.work, "out.txt")) as f:
            return f.read()

    def title(self):
        return self.server.run("xdotool", "getwindowname", self.window)

    def geometry(self):
        return self.server.geometry(self.window)

    def keys(self, *keys):
        # Real key events (XTEST) into the focused window.
        self.find()
        self.server.run("xdotool", "windowfocus", "--sync", self.window, check=False)
        for key in keys:
            self.server.run("xdotool", "key", key)
            time.sleep(0.2)

    def close_window(self):
        # On a loaded machine the window may not be mapped yet, or the first message may come
        # before the probe polls events: find the window again and resend until it exits.
        for _ in range(10):
            if self.find():
                self.server.close_window(self.window)
            try:
                self.proc.wait(timeout=1)
                return
            except subprocess.TimeoutExpired:
                pass

    def wait(self):
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -1


def compare(server, probe, crop, scale, fuzz=None, effect=None):
    """AE of the crop of the screen against the sampled source frame."""
    w = probe.work
    server.run("import", "-window", "root", os.path.join(w, "root.ppm"))
    x, y, cw, ch = crop
    server.run("convert", os.path.join(w, "root.ppm"), "-crop", "%dx%d+%d+%d" % (cw, ch, x, y),
               "+repage", os.path.join(w, "shot.ppm"))
    ref = ["convert", probe.src, "-sample", "%d%%" % (scale * 100)]
    if effect:
        ref += ["-fx", effect]
    server.run(*(ref + [os.path.join(w, "ref.ppm")]))
    args = ["compare", "-metric", "AE"]
    if fuzz:
        args += ["-fuzz", fuzz]
    out = subprocess.run(args + [os.path.join(w, "shot.ppm"), os.path.join(w, "ref.ppm"), "null:"],
                         env=server.env, capture_output=True, text=True)
    return out.stderr.strip()


def case(name, depth=24):
    def wrap(body):
        if ONLY and name not in ONLY:
            return body
        server = Server(depth)
        work = tempfile.mkdtemp(prefix="tarvik_window_")
        try:
            body(server, work)
            print("ok   %s" % name)
            shutil.rmtree(work, ignore_errors=True)
        except Exception as error:  # one failing case does not stop the others
            failures.append(name)
            print("FAIL %s: %s (files in %s)" % (name, error, work))
        finally:
            server.close()
        return body
    return wrap


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def picture_case(name, depth, settings, fuzz=None):
    @case(name, depth)
    def _(server, work):
        p = Probe(server, work, settings)
        expect(p.window, "no window: " + p.output())
        x, y, w, h = p.geometry()
        expect((w, h) == (640, 400), "window %dx%d" % (w, h))
        ae = compare(server, p, (x, y, w, h), 2, fuzz)
        expect(ae == "0", "AE %s; %s" % (ae, p.output()))
        p.close_window()
        expect(p.wait() == 0, "exit code")


for tool in ("Xvfb", "xdotool", "xwininfo", "import", "compare"):
    if shutil.which(tool) is None:
        print("skipped: %s is not installed" % tool)
        sys.exit(77)

picture_case("surface_24", 24, [])
picture_case("openglnb_24", 24, ["sdl.output=openglnb"])
# An 8-bit X visual is not compared: in a window SDL's X11 driver writes the palette
# indexes but leaves the window on the shared default colormap, so the colours shown are
# whatever that colormap holds (no window manager installs one here).
picture_case("surface_16", 16, [], fuzz="4%")
picture_case("overlay_24", 24, ["sdl.output=overlay"], fuzz="5%")


@case("opengl_window_resolution")
def _(server, work):
    p = Probe(server, work, ["sdl.output=opengl", "sdl.windowresolution=800x600"])
    expect(p.window, "no window")
    expect(p.geometry()[2:] == (800, 500), "window %r" % (p.geometry(),))
    p.close_window()
    expect(p.wait() == 0, "exit code")


@case("tv_on_overlay_and_ddraw")
def _(server, work):
    p = Probe(server, work, ["sdl.output=overlay", "render.scaler=tv2x"])
    expect("OUTPUT 0 640x400" in p.output(), p.output())
    p.close_window()
    expect(p.wait() == 0, "exit code")
    q = Probe(server, work, ["sdl.output=ddraw"])
    expect("SDL:ddraw output is not available, using surface" in q.output(), q.output())
    expect("OUTPUT 0 640x400" in q.output(), q.output())
    q.close_window()
    expect(q.wait() == 0, "exit code")


@case("fixed_fullscreen")
def _(server, work):
    p = Probe(server, work, ["sdl.fullscreen=true", "sdl.fullresolution=1024x768"])
    expect(p.window, "no window")
    ae = compare(server, p, (192, 184, 640, 400), 2)
    expect(ae == "0", "AE %s; %s" % (ae, p.output()))
    p.keys("ctrl+F9")
    expect(p.wait() == 0, "exit code")
    q = Probe(server, work, ["sdl.fullscreen=true", "sdl.fullresolution=320x200"])
    expect("OUTPUT 0 640x400" in q.output(), q.output())
    q.keys("ctrl+F9")
    expect(q.wait() == 0, "exit code %s" % q.output())


@case("fullscreen_toggle")
def _(server, work):
    p = Probe(server, work, [])
    p.keys("alt+Return")
    time.sleep(0.5)
    expect(p.proc.poll() is None, "ended: " + p.output())
    expect(p.output().count("OUTPUT") == 1, p.output())
    p.keys("alt+Return")
    time.sleep(0.5)
    expect(p.find() and p.geometry()[2:] == (640, 400), "window %r" % (p.geometry(),))
    ae = compare(server, p, p.geometry(), 2)
    expect(ae == "0", "AE %s after the round trip" % ae)
    p.keys("ctrl+F9")
    expect(p.wait() == 0, "exit code " + p.output())


@case("title_and_hot_keys")
def _(server, work):
    p = Probe(server, work, [])
    expect(p.title() == "Tarvik 0.65, Cpu Cycles:     3000, Frameskip  0, Program:   TARVIK",
           repr(p.title()))
    p.keys("ctrl+F8")
    expect("Frame Skip at 1" in p.output(), p.output())
    expect("Frameskip  1" in p.title(), p.title())
    p.keys("alt+Pause")
    time.sleep(0.3)
    expect(p.title().endswith(" PAUSED"), p.title())
    time.sleep(0.6)
    p.keys("Pause")
    time.sleep(0.3)
    expect(not p.title().endswith(" PAUSED"), p.title())
    # The pause loop ate the first press's release: the second press pauses again. A close
    # while paused ends the program normally.
    p.keys("alt+Pause")
    time.sleep(0.8)
    expect(p.title().endswith(" PAUSED"), p.title())
    p.close_window()
    expect(p.wait() == 0, "exit code")
    expect("QUIT 0" in p.output(), p.output())
    q = Probe(server, work, [])
    q.keys("ctrl+F9")
    expect(q.wait() == 0 and "QUIT 1" in q.output(), q.output())


@case("tab_after_alt_tab")
def _(server, work):
    p = Probe(server, work, [])
    server.run("xdotool", "windowfocus", "--sync", p.window)
    time.sleep(0.3)
    server.run("xdotool", "keydown", "alt")
    server.run("xdotool", "key", "Tab")
    time.sleep(0.3)
    expect("KEY 50" not in p.output(), p.output())
    # The Alt key is released in another window; back here, Tab reaches the guest.
    other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=server.env)
    try:
        time.sleep(0.8)
        ids = server.run("xdotool", "search", "--name", "^other", check=False).split()
        if ids:
            server.run("xdotool", "windowfocus", "--sync", ids[0])
        server.run("xdotool", "keyup", "alt")
        time.sleep(0.3)
        server.run("xdotool", "windowfocus", "--sync", p.window)
        time.sleep(0.3)
        server.run("xdotool", "key", "Tab")
        time.sleep(0.3)
        expect("KEY 50 down" in p.output(), p.output())
    finally:
        other.kill()
    p.close_window()
    expect(p.wait() == 0, "exit code")


def nice_of(pid):
    return int(subprocess.run(["ps", "-o", "ni=", "-p", str(pid)], capture_output=True,
                              text=True).stdout.strip())


@case("priority_on_focus")
def _(server, work):
    p = Probe(server, work, ["sdl.priority=lower,lowest"])
    server.run("xdotool", "windowfocus", "--sync", p.window)
    time.sleep(0.4)
    expect(nice_of(p.proc.pid) == 10, "focused %d" % nice_of(p.proc.pid))
    other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=server.env)
    try:
        time.sleep(0.8)
        ids = server.run("xdotool", "search", "--name", "^other", check=False).split()
        server.run("xdotool", "windowfocus", "--sync", ids[0])
        time.sleep(0.4)
        unfocused = nice_of(p.proc.pid)
        server.run("xdotool", "windowfocus", "--sync", p.window)
        time.sleep(0.4)
        refocused = nice_of(p.proc.pid)
    finally:
        other.kill()
    if os.geteuid() == 0:
        expect(unfocused == 19, "unfocused %d" % unfocused)
    else:
        expect(unfocused == 10, "unprivileged: unfocused %d" % unfocused)
        expect("not focused is skipped" in p.output(), p.output())
    expect(refocused == 10, "refocused %d" % refocused)
    p.close_window()
    expect(p.wait() == 0, "exit code")


def focus_away_and_back(server, p):
    """The nice values focused, unfocused (another window has the focus) and focused again."""
    server.run("xdotool", "windowfocus", "--sync", p.window)
    time.sleep(0.4)
    focused = nice_of(p.proc.pid)
    other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=server.env)
    try:
        time.sleep(0.8)
        ids = server.run("xdotool", "search", "--name", "^other", check=False).split()
        server.run("xdotool", "windowfocus", "--sync", ids[0])
        time.sleep(0.4)
        unfocused = nice_of(p.proc.pid)
        server.run("xdotool", "windowfocus", "--sync", p.window)
        time.sleep(0.4)
        return focused, unfocused, nice_of(p.proc.pid)
    finally:
        other.kill()


@case("priority_unprivileged")
def _(server, work):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("     (needs root and setpriv to drop privileges)")
        return
    os.chmod(work, 0o777)
    p = Probe(server, work, ["sdl.priority=lower,lowest"],
              prefix=("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"))
    expect(p.window, "no window: " + p.output())
    focused, unfocused, refocused = focus_away_and_back(server, p)
    expect((focused, unfocused, refocused) == (10, 10, 10), "nice %r" % ((focused, unfocused, refocused),))
    expect(p.output().count("not focused is skipped") == 1, p.output())
    p.close_window()
    expect(p.wait() == 0, "exit code")


@case("pause_on_focus_loss")
def _(server, work):
    p = Probe(server, work, ["sdl.priority=higher,pause"])
    server.run("xdotool", "windowfocus", "--sync", p.window)
    time.sleep(0.3)
    other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=server.env)
    try:
        time.sleep(0.8)
        ids = server.run("xdotool", "search", "--name", "^other", check=False).split()
        server.run("xdotool", "windowfocus", "--sync", ids[0])
        time.sleep(0.5)
        expect(p.title().endswith(" PAUSED"), p.title())
        time.sleep(0.5)
        p.close_window()
        expect(p.wait() == 0, "exit code")
    finally:
        other.kill()


if failures:
    print("failed: " + ", ".join(failures))
    sys.exit(1)
sys.exit(0)
