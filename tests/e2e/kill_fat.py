#!/usr/bin/env python3
"""Kill campaign for FAT image drives (run by hand, not by ctest; a few minutes): the real
binary runs KILLLOAD.COM (writes, moves, cuts and deletes without end) on a FAT16 hard-disk
image at cycles=max and gets SIGKILL at a random moment, RUNS times; fsck.fat -n then judges
the image. A kill may leave lost clusters, a chain longer than its file or FAT copies that
differ; it must never leave a file longer than its chain, shared clusters or a chain through a
free cluster. Prints the count of each outcome; exits 1 when any run left such damage.

Usage: kill_fat.py BINARY KILLLOAD.COM [RUNS] [SEED]
  e.g. tests/e2e/kill_fat.py build/tarvik build/guest/KILLLOAD.COM 200
"""

import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\n[cpu]\ncycles=max\n"
SECTORS = 16 * 63 * 40
FORBIDDEN = ("share clusters", "Contains a", "Bad start cluster", "beyond limit", "Circular")


def make_image(path):
    subprocess.run(["dd", "if=/dev/zero", "of=" + path, "bs=512", "count=%d" % SECTORS],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["mkfs.fat", "-F", "16", "--offset", "63", path], check=True, stdout=subprocess.DEVNULL)
    with open(path, "r+b") as disk:
        disk.seek(0x1BE)
        disk.write(bytes([0x80, 1, 1, 0, 6, 15, 63, 0]) + (63).to_bytes(4, "little")
                   + (SECTORS - 63).to_bytes(4, "little"))
        disk.seek(0x1FE)
        disk.write(b"\x55\xaa")


def judge(report):
    """The outcome class of one fsck.fat -n report."""
    for word in FORBIDDEN:
        if word in report:
            return "DAMAGE: " + word
    if re.search(r"chain length is \d", report):
        return "DAMAGE: file longer than its chain"
    found = []
    if "chain length is >" in report:
        found.append("chain longer than file")
    if "FATs differ" in report:
        found.append("FATs differ")
    if re.search(r"unused clusters|lost|Reclaim", report, re.I):
        found.append("lost clusters")
    if not found and "files," in report and "\n  " not in report:
        return "clean"
    return ", ".join(found) if found else "other: " + report.strip().splitlines()[-1]


def main():
    binary, guest = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    generator = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    base = tempfile.mkdtemp(prefix="tarvik-kill-")
    counts = collections.Counter()
    damaged = []
    try:
        c_dir, work = os.path.join(base, "c"), os.path.join(base, "work")
        os.makedirs(c_dir)
        os.makedirs(work)
        shutil.copy(guest, os.path.join(c_dir, "KILLLOAD.COM"))
        with open(os.path.join(work, "run.conf"), "w") as conf:
            conf.write(CONFIG)
        image = os.path.join(c_dir, "HD.IMG")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   TARVIK_SDL_WAITONERROR="false", HOME=base)
        args = [binary, "-noconsole", "-conf", "run.conf", "-c", "mount c " + c_dir,
                "-c", "imgmount d c:\\hd.img -size 512,63,16,40", "-c", "d:", "-c", "c:\\killload"]
        for run in range(runs):
            make_image(image)
            proc = subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(generator.uniform(0.4, 2.5))
            proc.kill()
            proc.wait()
            volume = os.path.join(base, "volume.img")
            subprocess.run(["dd", "if=" + image, "of=" + volume, "bs=512", "skip=63"], check=True,
                           stderr=subprocess.DEVNULL)
            report = subprocess.run(["fsck.fat", "-n", volume], capture_output=True, text=True).stdout
            outcome = judge(report)
            counts[outcome] += 1
            if outcome.startswith("DAMAGE"):
                damaged.append((run, report))
            print("run %3d: %s" % (run + 1, outcome), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("\n%d kills:" % runs)
    for outcome, count in counts.most_common():
        print("  %4d  %s" % (count, outcome))
    for run, report in damaged[:3]:
        print("\nrun %d:\n%s" % (run + 1, report))
    return 1 if damaged else 0


if __name__ == "__main__":
    sys.exit(main())
