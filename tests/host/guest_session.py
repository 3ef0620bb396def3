"""A guest program run by the real binary in a window on a virtual X server, in a fresh work
directory with drive C, a capture directory and a home of its own; hot keys reach it through
xdotool. Used by the capture tests (raw OPL, WAV, MIDI, screenshots and video)."""
import os
import shutil
import subprocess
import tempfile

from xvfb import Server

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


class GuestSession:
    def __init__(self, server, tarvik, guest, config, prefix):
        self.server = server
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.c = os.path.join(self.work, "c")
        self.captures = os.path.join(self.work, "capture")
        for d in (self.c, self.captures, os.path.join(self.work, "home")):
            os.makedirs(d)
        name = os.path.basename(guest)
        shutil.copyfile(guest, os.path.join(self.c, name))
        with open(os.path.join(self.work, "run.conf"), "w") as f:
            f.write(config)
        self.log = open(os.path.join(self.work, "out.txt"), "w")
        self.proc = subprocess.Popen(
            [tarvik, "-conf", "run.conf", os.path.join("c", name), "-exit"],
            env=dict(server.env, HOME=os.path.join(self.work, "home")), cwd=self.work,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.win = poll("the window", self._window)
        # A guest that writes READY is running: keys sent before it could reach a window
        # that the start-up's mode set is still changing.
        poll("the guest's READY file",
             lambda: self.proc.poll() is not None or find_file(self.c, "READY"))

    def _window(self):
        ids = self.server.run("xdotool", "search", "--name", "^Tarvik", check=False).split()
        return ids[-1] if ids else None

    def keys(self, *names):
        self.server.run("xdotool", "windowfocus", "--sync", self.win, check=False)
        for name in names:
            self.server.run("xdotool", "key", "--delay", "100", name)

    def finish(self):
        """Waits for the program's end; gives its output."""
        self.proc.wait(timeout=PATIENCE)
        self.log.close()
        with open(os.path.join(self.work, "out.txt")) as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def report(problems, output, files):
    """Prints the verdict of a session (with the output's tail on failure); its exit code."""
    if problems:
        print("FAIL: " + "; ".join(problems) + "\n" + output[-2000:])
        return 1
    print("passed: %r" % (files,))
    return 0


def run_session(tarvik, guest, prefix, body, tools=(), config=OPL_CONFIG):
    """Runs body(session) with the guest in a window; gives its exit code, or 77 (skip) when
    Xvfb, xdotool or one of `tools` is missing."""
    if not all(shutil.which(t) for t in ("Xvfb", "xdotool", "setxkbmap") + tuple(tools)):
        print("skipped: Xvfb, xdotool or one of %r missing" % (tools,))
        return 77
    server = Server(24)
    # X keymaps bind Ctrl+Alt+Fn to console switching, which swallows the key; a desktop
    # user who wants the hot key frees it the same way.
    server.run("setxkbmap", "-option", "srvrkeys:none", check=False)
    session = None
    try:
        session = GuestSession(server, tarvik, guest, config, prefix)
        return body(session)
    finally:
        if session is not None:
            session.close()
        server.close()
