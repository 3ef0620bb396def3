#!/usr/bin/env python3
"""Screenshot and video hot keys in the real binary, in a window on a virtual X server. The
guest (WINPAT.COM) draws a known 320x200 picture in mode 13h, creates READY and reads keys
until Escape.

First run: Ctrl+F5 writes winpat_000.png, which must equal the picture; Ctrl+Alt+F5 twice
records winpat_000.avi; Ctrl+Alt+F5 once more starts winpat_001.avi, which is still recording
when Escape ends the guest and -exit the emulator. Second run: a recording still open when
the window is closed. Every AVI must be complete: the reader and the TKVC decoder of this
folder decode every frame, the last equals the picture, and ffprobe counts every frame.

video_window_e2e.py TARVIK WINPAT.COM: exits 0 when it passed; 77 (skip) when Xvfb, xdotool,
ImageMagick or ffprobe are missing."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "..", "host")
sys.path.insert(0, HOST)
from guest_session import WINDOW_CONFIG, report, run_session  # noqa: E402
from winpat_picture import source_picture  # noqa: E402

CONFIG = WINDOW_CONFIG + """[render]
frameskip=0
"""
TOOLS = ("compare", "ffprobe")


def avi_problems(path, picture):
    """The checker's complaints about one AVI (empty when it is complete and right)."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "avi_check.py"), path, "--ffprobe",
                          "--rate", "-1", "--depth", "8", "--picture", picture],
                         capture_output=True, text=True)
    return [] if out.returncode == 0 else [out.stdout.strip() + out.stderr.strip()]


def recording(path):
    """True once the file holds a frame behind its 500-byte header area."""
    return os.path.exists(path) and os.path.getsize(path) > 1000


def finished(path):
    with open(path, "rb") as f:
        return f.read(4) == b"RIFF"


def hot_keys(session):
    cap = session.captures
    picture = os.path.join(session.work, "picture.ppm")
    source_picture(picture)
    session.keys("ctrl+F5")
    png = os.path.join(cap, "winpat_000.png")
    session.until("the screenshot", lambda: os.path.exists(png))
    first, second = os.path.join(cap, "winpat_000.avi"), os.path.join(cap, "winpat_001.avi")
    session.keys("ctrl+alt+F5")
    session.until("the first video", lambda: recording(first))
    time.sleep(0.5)
    session.keys("ctrl+alt+F5")
    session.until("the first video's end", lambda: finished(first))
    session.keys("ctrl+alt+F5")
    session.until("the second video", lambda: recording(second))
    session.keys("Escape")
    output = session.finish()
    problems = []
    files = sorted(os.listdir(cap))
    if files != ["winpat_000.avi", "winpat_000.png", "winpat_001.avi"]:
        problems.append("capture directory holds %r" % files)
    else:
        out = subprocess.run(["compare", "-metric", "AE", png, picture, "null:"],
                             capture_output=True, text=True)
        if out.stderr.strip() != "0":
            problems.append("screenshot against the picture: compare says %r" % out.stderr.strip())
        problems += avi_problems(first, picture) + avi_problems(second, picture)
    if output.count("Stopped capturing video.") != 2:
        problems.append("%d stop lines" % output.count("Stopped capturing video."))
    return report(problems, output, files)


def window_closed(session):
    avi = os.path.join(session.captures, "winpat_000.avi")
    picture = os.path.join(session.work, "picture.ppm")
    source_picture(picture)
    session.keys("ctrl+alt+F5")
    session.until("the video", lambda: recording(avi))
    time.sleep(0.5)
    session.server.close_window(session.win)
    output = session.finish()
    problems = avi_problems(avi, picture) if os.path.exists(avi) else ["no AVI"]
    return report(problems, output, sorted(os.listdir(session.captures)))


if __name__ == "__main__":
    tarvik, guest = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for body in (hot_keys, window_closed):
        code = run_session(tarvik, guest, "tarvik_video_capture_", body, tools=TOOLS, config=CONFIG)
        if code:
            sys.exit(code)
    sys.exit(0)
