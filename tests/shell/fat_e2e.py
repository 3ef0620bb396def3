#!/usr/bin/env python3
"""FAT images through IMGMOUNT, headless: a guest program copies each file of a floppy
(FAT12) and of a partitioned hard disk (FAT16) to C: and back onto the image; the copies on
C: must equal mtools' reading of the image, and fsck.fat must accept the image afterwards.
Usage: fat_e2e.py BINARY COPYFILE.COM
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless import make_fat16_disk, run_commands  # noqa: E402

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n[cpu]\ncycles=max\n"
FILES = {"ONE.TXT": 1, "SECTOR.BIN": 512, "ODD.BIN": 513, "MIDDLE.DAT": 20000, "BIG.DAT": 150000}
# Each file's copy on C: (with the image's letter in front) and its copy back on the image.
COPIES = {name: ("C%d.BIN" % i, "W%d.BIN" % i) for i, name in enumerate(FILES)}


def sh(command):
    return subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def make_images(c_dir, scratch):
    floppy = os.path.join(c_dir, "FD.IMG")
    hard = os.path.join(c_dir, "HD.IMG")
    sectors = 16 * 63 * 40
    assert sh("mkfs.fat -C -F 12 -n TESTVOL %s 1440" % floppy).returncode == 0
    make_fat16_disk(hard, sectors)
    generator = random.Random(7)
    for name, size in FILES.items():
        path = os.path.join(scratch, name)
        with open(path, "wb") as out:
            out.write(bytes(generator.getrandbits(8) for _ in range(size)))
        for image in (floppy, hard + "@@32256"):
            assert sh("mcopy -i %s %s ::%s" % (image, path, name)).returncode == 0
    return floppy, hard


def main():
    binary, copyfile = sys.argv[1], sys.argv[2]
    base = tempfile.mkdtemp(prefix="tarvik-fat-")
    try:
        c_dir = os.path.join(base, "c")
        work = os.path.join(base, "work")
        scratch = os.path.join(base, "scratch")
        for folder in (c_dir, work, scratch):
            os.makedirs(folder)
        shutil.copy(copyfile, os.path.join(c_dir, "COPYFILE.COM"))
        floppy, hard = make_images(c_dir, scratch)
        with open(os.path.join(work, "run.conf"), "w") as conf:
            conf.write(CONFIG)
        lines = ["imgmount a c:\\fd.img -t floppy", "imgmount d c:\\hd.img -size 512,63,16,40"]
        for letter in ("a", "d"):
            for name, (on_c, back) in COPIES.items():
                lines.append("copyfile %s:\\%s %s%s" % (letter, name, letter, on_c))
                lines.append("copyfile %s%s %s:\\%s" % (letter, on_c, letter, back))
        with open(os.path.join(c_dir, "COPYALL.BAT"), "w", newline="\r\n") as batch:
            batch.write("\n".join(lines) + "\n")
        run = run_commands(binary, ["mount c " + c_dir, "c:", "call copyall.bat", "exit"], work, base)
        failures = []
        if run.returncode != 0:
            failures.append("exit code %d" % run.returncode)
        for image, spec, letter in ((floppy, floppy, "A"), (hard, hard + "@@32256", "D")):
            for name, (on_c, back) in COPIES.items():
                reference = sh("mcopy -n -i %s ::%s -" % (spec, name)).stdout
                on_c_path = os.path.join(c_dir, letter + on_c)
                copies = ((letter + on_c, open(on_c_path, "rb").read() if os.path.exists(on_c_path) else b"-"),
                          (back, sh("mcopy -n -i %s ::%s -" % (spec, back)).stdout))
                for copy_name, data in copies:
                    if data != reference:
                        failures.append("%s: %s differs from %s (%d against %d bytes)"
                                        % (os.path.basename(image), copy_name, name, len(data), len(reference)))
            volume = os.path.join(scratch, "volume.img")
            if image == hard:
                sh("dd if=%s of=%s bs=512 skip=63" % (hard, volume))
            else:
                shutil.copy(floppy, volume)
            check = sh("fsck.fat -n %s" % volume)
            if check.returncode != 0:
                failures.append("fsck.fat on %s:\n%s" % (os.path.basename(image), check.stdout.decode()))
        if failures:
            print("\n".join(failures))
            stdout = os.path.join(work, "stdout.txt")
            if os.path.exists(stdout):
                print(open(stdout, errors="replace").read()[-1500:])
            return 1
        return 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
