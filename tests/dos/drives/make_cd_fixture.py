#!/usr/bin/env python3
"""Builds a CD image set for the CD-ROM extension's guest check: an xorriso disc whose tree
has a directory of many files (several directory sectors), wrapped as MODE1/2352 in one BIN
with a two-second audio track from sox after a two-second gap (INDEX 00), and its CUE sheet.

usage: make_cd_fixture.py OUTDIR   (writes AUDIOCD.ISO, AUDIOCD.BIN, AUDIOCD.CUE, AUDIO.RAW)"""
import os
import shutil
import subprocess
import sys

out = sys.argv[1]
tree = os.path.join(out, "audiocd_tree")
shutil.rmtree(tree, ignore_errors=True)
os.makedirs(os.path.join(tree, "MANY"))
os.makedirs(os.path.join(tree, "SUB", "DEEP"))
for n in range(120):
    with open(os.path.join(tree, "MANY", f"FILE{n:04d}.DAT"), "wb") as f:
        f.write(bytes([n]) * (n + 1))
with open(os.path.join(tree, "SUB", "DEEP", "DATA.BIN"), "wb") as f:
    f.write(bytes(range(256)) * 20)
iso = os.path.join(out, "AUDIOCD.ISO")
raw = os.path.join(out, "AUDIO.RAW")
subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "--norock", "-o", iso, "-V", "AUDIODISC", tree], check=True)
subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw", raw,
                "synth", "2", "sine", "440"], check=True)
data = open(iso, "rb").read()
audio = open(raw, "rb").read()
audio += bytes(-len(audio) % 2352)
sync = b"\x00" + b"\xff" * 10 + b"\x00"
with open(os.path.join(out, "AUDIOCD.BIN"), "wb") as f:
    for at in range(0, len(data), 2048):
        f.write(sync + b"\x00\x00\x00\x01" + data[at:at + 2048] + bytes(288))
    f.write(bytes(150 * 2352))
    f.write(audio)


def msf(frames):
    return f"{frames // 4500:02d}:{frames // 75 % 60:02d}:{frames % 75:02d}"


sectors = len(data) // 2048
with open(os.path.join(out, "AUDIOCD.CUE"), "w") as f:
    f.write('FILE "AUDIOCD.BIN" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
            f"  TRACK 02 AUDIO\n    INDEX 00 {msf(sectors)}\n    INDEX 01 {msf(sectors + 150)}\n")
