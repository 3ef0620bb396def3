#!/usr/bin/env python3
"""Raw OPL capture in the real binary, in a window on a virtual X server: the guest
(guest/oplnotes.asm) waits for Space, plays three notes, writes DONE.TXT and waits for Space
again. Ctrl+Alt+F7 and Space start it; once DONE.TXT is there, Ctrl+Alt+F7 stops the capture
and Space ends the guest. The capture directory must then hold one .tro file that a reader
written from the file format alone accepts: the magic, version 0.1, a byte count equal to
the file size minus 24, delays that sum to the header's length, and the OPL2 type.

capture_window_e2e.py TARVIK OPLNOTES.COM: exits 0 when it passed; 77 (skip) when Xvfb or
xdotool are missing."""
import os
import struct
import sys

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host")
sys.path.insert(0, HOST)
from guest_files import find_file  # noqa: E402
from guest_session import run_session  # noqa: E402


def read_tro(path):
    """Reads a raw OPL capture by its format: a 24-byte header, then entries."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24 or data[:8] != b"TKRAWOPL":
        raise AssertionError("no TKRAWOPL header")
    major, minor, length, count, kind = struct.unpack_from("<HHIII", data, 8)
    stream = data[24:]
    waited, pos, writes = 0, 0, 0
    while pos < len(stream):
        code = stream[pos]
        if code == 0x00:
            waited += stream[pos + 1] + 1
            pos += 2
        elif code == 0x01:
            waited += stream[pos + 1] + (stream[pos + 2] << 8) + 1
            pos += 3
        elif code in (0x02, 0x03):
            pos += 1
        else:
            writes += 1
            pos += 2
    if pos != len(stream):
        raise AssertionError("the stream ends inside an entry")
    return {"version": (major, minor), "length": length, "count": count, "kind": kind,
            "size": len(data), "waited": waited, "writes": writes}


def capture(session):
    c, captures = session.c, session.captures
    session.keys("ctrl+alt+F7", "space")
    session.until("DONE.TXT", lambda: find_file(c, "DONE.TXT"))
    session.keys("ctrl+alt+F7", "space")
    output = session.finish()
    files = sorted(os.listdir(captures))
    if len(files) != 1 or not files[0].endswith("_000.tro"):
        print("FAIL: capture directory holds %r\n%s" % (files, output[-2000:]))
        return 1
    info = read_tro(os.path.join(captures, files[0]))
    problems = []
    if info["version"] != (0, 1):
        problems.append("version %r" % (info["version"],))
    if info["count"] != info["size"] - 24:
        problems.append("byte count %d, file size %d" % (info["count"], info["size"]))
    if info["waited"] != info["length"] or info["length"] == 0:
        problems.append("delays sum to %d ms, header says %d" % (info["waited"],
                                                                 info["length"]))
    if info["kind"] != 0:
        problems.append("type %d" % info["kind"])
    if info["writes"] < 9:
        problems.append("only %d register writes" % info["writes"])
    for text in ("Preparing to capture Raw OPL", "Stopping Raw OPL capturing."):
        if text not in output:
            problems.append("no line %r" % text)
    print("%s: %r" % (files[0], info))
    if problems:
        print("FAIL: " + "; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(run_session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                         "tarvik_opl_capture_", capture))
