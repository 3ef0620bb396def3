"""A virtual X server on a display it picks itself (no race with other servers)."""

import os
import subprocess
import sys
import time

# python3-xlib belongs to the system's interpreter.
XLIB_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class Server:
    """One Xvfb of the given depth, on a display it picks itself. It does not reset when its
    last client leaves: a reset refuses new clients for a moment, and the readiness check
    below is such a client."""

    def __init__(self, depth):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x%d" % depth,
             "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11",
                        SDL_AUDIODRIVER="dummy")
        for _ in range(100):  # until the server accepts clients
            if subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)

    def run(self, *args, check=True):
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout.strip()

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.run("xwininfo", "-id", window).splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def close_window(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
        script = ("from Xlib import display, X, protocol\n"
                  "d = display.Display()\n"
                  "w = d.create_resource_object('window', %s)\n"
                  "p = d.intern_atom('WM_PROTOCOLS'); dw = d.intern_atom('WM_DELETE_WINDOW')\n"
                  "e = protocol.event.ClientMessage(window=w, client_type=p, data=(32, [dw, X.CurrentTime, 0, 0, 0]))\n"
                  "w.send_event(e, event_mask=0); d.flush()\n") % window
        self.run(XLIB_PYTHON, "-c", script)

    def crop_ae(self, geometry, ref, work):
        """AE of the screen's (x, y, width, height) part against the reference image."""
        root, shot = os.path.join(work, "root.ppm"), os.path.join(work, "shot.ppm")
        self.run("import", "-window", "root", root)
        x, y, w, h = geometry
        self.run("convert", root, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", shot)
        out = subprocess.run(["compare", "-metric", "AE", shot, ref, "null:"], env=self.env,
                             capture_output=True, text=True, timeout=60)
        return out.stderr.strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
