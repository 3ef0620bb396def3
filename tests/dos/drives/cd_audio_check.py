#!/usr/bin/env python3
"""Checks CDAUDCHK's RESULT.BIN and SECTORS.BIN against the CD image set it ran on and
cd-info's track list of its CUE sheet.

usage: cd_audio_check.py RESULT.BIN SECTORS.BIN AUDIOCD.ISO AUDIOCD.CUE"""
import re
import struct
import subprocess
import sys

result = open(sys.argv[1], "rb").read()
sectors = open(sys.argv[2], "rb").read()
iso = open(sys.argv[3], "rb").read()
info = subprocess.run(["cd-info", "--no-device-info", "--no-cddb", "--cue-file=" + sys.argv[4]],
                      capture_output=True, text=True).stdout
starts = {int(m.group(1)): (int(m.group(2)), int(m.group(3)), int(m.group(4)))
          for m in re.finditer(r"^\s*(\d+): (\d\d):(\d\d):(\d\d)", info, re.M)}
failed = []


def check(name, got, want):
    if got != want:
        failed.append(f"{name}: {got!r} != {want!r}")


at = 0


def take(fmt):
    global at
    values = struct.unpack_from("<" + fmt, result, at)
    at += struct.calcsize("<" + fmt)
    return values if len(values) > 1 else values[0]


check("MSCD001 on the chain", take("H"), 1)
bx, cx, ax_d, bx_d, version = take("5H")
check("1500h count", bx, 1)
check("1500h first", cx, 3)
check("150Bh", (ax_d, bx_d), (1, 0xADAD))
check("150Ch", version, 0x0217)
check("150Dh", take("B"), 3)
flags, ax = take("2H")
check("1505h carry", flags & 1, 0)
check("1505h type", ax, 1)
check("1508h carry", take("H") & 1, 0)
check("1508h sectors", sectors == iso[16 * 2048:18 * 2048], True)

# The directory record of MANY/FILE0119.DAT in the image, found by walking it here.
root = struct.unpack_from("<I", iso, 16 * 2048 + 158)[0]


def records(extent, size):
    for sector in range(extent, extent + (size + 2047) // 2048):
        off = sector * 2048
        end = off + 2048
        while off + 33 < end and iso[off] >= 34:
            yield iso[off:off + iso[off]]
            off += iso[off]


def find(extent, name):
    size = struct.unpack_from("<I", iso, extent * 2048 + 10)[0]
    for record in records(extent, size):
        if record[33:33 + record[32]].decode("latin-1").split(";")[0] == name:
            return record
    return None


many = find(root, "MANY")
record = find(struct.unpack_from("<I", many, 2)[0], "FILE0119.DAT")
check("MANY spans several sectors", struct.unpack_from("<I", many, 10)[0] > 2048, True)
flags, ax = take("2H")
check("150Fh carry", flags & 1, 0)
check("150Fh code", ax, 1)
copied = result[at:at + 48]
at += 48
check("150Fh record", copied[:len(record)], record[:48])
flags, ax = take("2H")
check("150Fh copy carry", flags & 1, 0)
entry = result[at:at + 64]
at += 64
check("150Fh entry extent", entry[1:5], record[2:6])
check("150Fh entry size", entry[7:11], record[10:14])
check("150Fh entry name", entry[0x18:0x18 + entry[0x17]], record[33:33 + record[32]])
flags, ax = take("2H")
check("150Fh missing", (flags & 1, ax), (1, 2))

status = take("H")
first, last, frame, second, minute, zero = struct.unpack_from("<6B", result, at)
at += 7
check("0Ah status", status, 0x0100)
check("0Ah tracks", (first, last), (1, 2))
check("0Ah lead-out", (minute, second, frame), starts[170])
status = take("H")
track, frame, second, minute, zero, attribute = struct.unpack_from("<6B", result, at)
at += 7
check("0Bh status", status, 0x0100)
check("0Bh track 2", (minute, second, frame), starts[2])
check("0Bh attribute", attribute, 0)
check("0Ch status", take("H"), 0x0100)
at += 11
check("play status (busy)", take("H"), 0x0300)
check("0Fh status (still busy)", take("H"), 0x0300)
audio = result[at:at + 11]
at += 11
check("0Fh not paused", audio[0], 0)
check("0Fh start", tuple(audio[2:5]), starts[2])
check("0Fh length", tuple(audio[6:9]), (0, 3, 0))  # 75 + 150 frames
check("stop pauses", take("H"), 0x0100)
check("resume plays", take("H"), 0x0300)
check("stop", take("H"), 0x0100)
check("second stop", take("H"), 0x0100)
check("short play", take("H"), 0x0300)
status, ended = take("2H")
check("play ended", (status, ended), (0x0100, 1))
print("\n".join(failed) or "ok")
sys.exit(1 if failed else 0)
