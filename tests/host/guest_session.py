"""A guest program run by the real binary in a window on a virtual X server, in a fresh work
directory with drive C, a capture directory and a home of its own; hot keys, clicks and
pointer moves reach it through xdotool. Used by the capture tests (raw OPL, WAV, MIDI,
screenshots and video) and the window tests of the machines, the mouse, the mapper and VESA.

Every wait of a session is on a condition (the window, the guest's READY file, a size) with
a generous bound, and gives up at once when the binary has ended."""
import os
import shutil
import subprocess
import tempfile

from xvfb import XLIB_PYTHON, Server

from guest_files import PATIENCE, find_file, poll

# A window without waits or mouse capture; with an OPL2 for the notes guest.
WINDOW_CONFIG = """[sdl]
waitonerror=false
priority=normal
autolock=false
output=surface
"""
OPL_CONFIG = WINDOW_CONFIG + """[sblaster]
oplmode=opl2
"""
# What every session needs: the server, its readiness check, input and window queries.
X_TOOLS = ("Xvfb", "xdpyinfo", "xdotool", "xwininfo", "setxkbmap")


class GuestSession:
    """One run of the binary on `guest` with the configuration text `config`.

    args: options before the guest (as "-machine", "cga"); line: the DOS command that starts
    the guest after drive C is mounted (by default the binary starts the program by its path
    and exits after it); name: the guest's name on drive C (by default the file's own);
    files: {name: text} written into the work directory beside run.conf; wait_ready: False
    when the test has something to do before the guest starts (then it calls wait_ready)."""

    def __init__(self, server, tarvik, guest, config, prefix, args=(), line=None, name=None,
                 files=None, wait_ready=True):
        self.server = server
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.c = os.path.join(self.work, "c")
        self.captures = os.path.join(self.work, "capture")
        for d in (self.c, self.captures, os.path.join(self.work, "home")):
            os.makedirs(d)
        name = name or os.path.basename(guest)
        shutil.copyfile(guest, os.path.join(self.c, name))
        with open(os.path.join(self.work, "run.conf"), "w") as f:
            f.write(config)
        for file_name, text in (files or {}).items():
            with open(os.path.join(self.work, file_name), "w") as f:
                f.write(text)
        if line is None:
            start = [os.path.join("c", name), "-exit"]
        else:
            start = ["-c", "mount c c", "-c", "c:", "-c", line, "-c", "exit"]
        self.log_path = os.path.join(self.work, "out.txt")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            [tarvik, "-conf", "run.conf"] + list(args) + start,
            env=dict(server.env, HOME=os.path.join(self.work, "home")), cwd=self.work,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        try:
            self.win = self.until("the window", self._window)
            if wait_ready:
                self.wait_ready()
        except Exception as error:
            self.close(keep=True)
            raise AssertionError("%s (files in %s)" % (error, self.work))

    def _window(self):
        ids = self.server.run("xdotool", "search", "--name", "^Tarvik", check=False).split()
        return ids[-1] if ids else None

    def ended(self):
        return self.proc.poll() is not None

    def until(self, what, condition, timeout=PATIENCE):
        """Polls condition() (its true value is returned); fails once the binary has ended
        without it, or at the time-out."""
        def check():
            value = condition()
            if not value and self.ended():
                raise AssertionError("the binary ended (exit code %d) before %s:\n%s"
                                     % (self.proc.returncode, what, self.tail()))
            return value
        return poll(what, check, timeout)

    def wait_ready(self):
        # A guest that writes READY is running: keys sent before it could reach a window
        # that the start-up's mode set is still changing.
        self.until("the guest's READY file", lambda: find_file(self.c, "READY"))

    def geometry(self):
        """(x, y, width, height) of the window; None while it is being replaced."""
        self.win = self._window() or self.win
        try:
            return self.server.geometry(self.win)
        except RuntimeError:
            return None

    def size(self):
        return self.server.geometry(self.win)[2:]

    def wait_size(self, size, timeout=PATIENCE):
        """The window's geometry once it has the (width, height): a guest's mode set reaches
        the window a frame or more after the guest went on."""
        def matches():
            g = self.geometry()
            return g if g and tuple(g[2:]) == tuple(size) else None
        try:
            return self.until("a window of %dx%d" % tuple(size), matches, timeout)
        except AssertionError as error:
            raise AssertionError("%s (the window is %r)" % (error, self.geometry()))

    def expect_picture(self, geometry, ref):
        """Waits until the screen's (x, y, width, height) part equals the image `ref`."""
        last = []

        def matches():
            last[:] = [self.server.crop_ae(geometry, ref, self.work)]
            return last[0] == "0"
        try:
            self.until("the picture", matches)
        except AssertionError as error:
            raise AssertionError("%s; AE %s" % (error, last and last[0]))

    def keys(self, *names, delay=100):
        self.server.run("xdotool", "windowfocus", "--sync", self.win, check=False)
        for name in names:
            self.server.run("xdotool", "key", "--delay", str(delay), name)

    def keycode(self, code):
        """One press and release of an X key code through XTest (keys without a keysym)."""
        script = ("from Xlib import display, X\nfrom Xlib.ext import xtest\n"
                  "d = display.Display()\n"
                  "xtest.fake_input(d, X.KeyPress, %d); d.sync()\n"
                  "import time; time.sleep(0.06)\n"
                  "xtest.fake_input(d, X.KeyRelease, %d); d.sync()\n") % (code, code)
        self.server.run(XLIB_PYTHON, "-c", script)

    def move(self, x, y):
        """The pointer to (x, y) of the window."""
        self.server.run("xdotool", "mousemove", "--window", self.win, str(x), str(y))

    def click(self, x=None, y=None):
        """A left click, at (x, y) of the window when given."""
        if x is not None:
            self.move(x, y)
        self.server.run("xdotool", "click", "1")

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def tail(self):
        return self.output()[-2000:]

    def finish(self):
        """Waits for the program's end; gives its output."""
        try:
            self.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the binary did not end: " + self.tail())
        return self.output()

    def close(self, keep=False):
        """Ends the binary if it still runs; removes the work directory unless `keep`."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self.log.close()
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)


def report(problems, output, files):
    """Prints the verdict of a session (with the output's tail on failure); its exit code."""
    if problems:
        print("FAIL: " + "; ".join(problems) + "\n" + output[-2000:])
        return 1
    print("passed: %r" % (files,))
    return 0


def missing_tools(tools):
    """The first of the tools (commands, or "python3-xlib") that is not installed, or None."""
    for tool in tools:
        if tool == "python3-xlib":
            if subprocess.run([XLIB_PYTHON, "-c", "import Xlib"], capture_output=True).returncode:
                return tool
        elif shutil.which(tool) is None:
            return tool
    return None


def x_server():
    """A virtual X server for a session. X keymaps bind Ctrl+Alt+Fn to console switching,
    which swallows the key; a desktop user who wants the hot key frees it the same way."""
    server = Server(24)
    server.run("setxkbmap", "-option", "srvrkeys:none", check=False)
    return server


def run_session(tarvik, guest, prefix, body, tools=(), config=OPL_CONFIG):
    """Runs body(session) with the guest in a window; gives its exit code, or 77 (skip) when
    an X tool or one of `tools` is missing."""
    missing = missing_tools(X_TOOLS + tuple(tools))
    if missing:
        print("skipped: %s is not installed" % missing)
        return 77
    server = x_server()
    session = None
    try:
        session = GuestSession(server, tarvik, guest, config, prefix)
        return body(session)
    except AssertionError as error:
        print("FAIL: %s" % error)
        return 1
    finally:
        if session is not None:
            session.close()
        server.close()


def run_cases(tarvik, guest, prefix, cases, only=(), tools=()):
    """Runs each (name, body) of `cases` (only those named in `only` when it is not empty),
    each on a virtual X server of its own. body(start) starts its sessions with
    start(config, **options) (the options of GuestSession) and raises AssertionError on a
    failure; its sessions are closed after it, their directories kept when it failed. Exit
    code 0 when every case passed, 1 when one failed, 77 (skip) when an X tool or one of
    `tools` is missing."""
    missing = missing_tools(X_TOOLS + tuple(tools))
    if missing:
        print("skipped: %s is not installed" % missing)
        return 77
    failures = []
    for name, body in cases:
        if only and name not in only:
            continue
        server = x_server()
        sessions = []

        def start(config, **options):
            sessions.append(GuestSession(server, tarvik, guest, config, prefix, **options))
            return sessions[-1]
        try:
            body(start)
            print("ok   %s" % name)
        except Exception as error:  # one failing case does not stop the others
            failures.append(name)
            print("FAIL %s: %s (files in %s)" % (name, error, " ".join(s.work for s in sessions) or "-"))
        finally:
            for session in sessions:
                session.close(keep=name in failures)
            server.close()
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0
