#!/usr/bin/env python3
"""under_xvfb.py COMMAND...: runs the command under its own virtual X server (24-bit) and
exits with its code; 77 (skip) when Xvfb is missing."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Server  # noqa: E402

if shutil.which("Xvfb") is None or shutil.which("xdpyinfo") is None:
    print("Xvfb or xdpyinfo missing: skipped")
    sys.exit(77)
server = Server(24)
try:
    code = subprocess.call(sys.argv[1:], env=dict(server.env, SDL_VIDEODRIVER=os.environ.get(
        "SDL_VIDEODRIVER", "x11")))
finally:
    server.close()
sys.exit(code)
