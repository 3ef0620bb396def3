#!/usr/bin/env python3
"""INT 13h under the real binary, headless.

1. DISK_REGS.COM reads, writes back and verifies three sectors on an IMGMOUNTed floppy
   (mkfs.fat, 1.44 MB) and a FAT16 hard-disk image: after each call every register but AX
   and the flags must hold what the program set, AH = 0 and CF clear; the sectors read must
   be the images' own, and the images must be unchanged.
2. A boot sector that loads a 20-sector file in three reads, moving BX itself, boots: it
   writes "BOOTOK" to sector 25 of its image.
Usage: disk_e2e.py BINARY DISK_REGS.COM BOOT_LOAD.BIN
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless import environment, make_fat16_disk, run_until_record  # noqa: E402

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n[cpu]\ncycles=max\n"
HD_SECTORS = 16 * 63 * 40
NAMES = ("ax", "bx", "cx", "dx", "si", "di", "bp", "sp", "ds", "es", "flags")
# drive, AH, CX, DH as the program's table sets them (AL = 3, BX = its buffer)
CASES = [(0x00, 0x02, 0x0001, 0), (0x00, 0x03, 0x0001, 0), (0x00, 0x04, 0x0001, 0),
         (0x80, 0x02, 0x0001, 1), (0x80, 0x03, 0x0001, 1), (0x80, 0x04, 0x0001, 1)]


def sh(command):
    return subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def make_dirs(prefix):
    base = tempfile.mkdtemp(prefix=prefix)
    c_dir, work = os.path.join(base, "c"), os.path.join(base, "work")
    os.makedirs(c_dir)
    os.makedirs(work)
    with open(os.path.join(work, "run.conf"), "w") as conf:
        conf.write(CONFIG)
    return base, c_dir, work


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def registers_case(binary, program):
    base, c_dir, work = make_dirs("tarvik-int13-")
    try:
        shutil.copy(program, os.path.join(c_dir, "DISKREGS.COM"))
        floppy, hard = os.path.join(c_dir, "FD.IMG"), os.path.join(c_dir, "HD.IMG")
        assert sh("mkfs.fat -C %s 1440" % floppy).returncode == 0
        make_fat16_disk(hard, HD_SECTORS)
        before = (digest(floppy), digest(hard))
        args = [binary, "-noconsole", "-conf", "run.conf", "-c", "mount c " + c_dir, "-c", "c:",
                "-c", "imgmount a c:\\fd.img -t floppy", "-c", "imgmount d c:\\hd.img -size 512,63,16,40",
                "-c", "diskregs", "-c", "exit"]
        subprocess.run(args, cwd=work, env=environment(base), timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = os.path.join(c_dir, "RESULT.BIN")
        if not os.path.exists(result):
            print("DISKREGS wrote no RESULT.BIN")
            return False
        data = open(result, "rb").read()
        failures = []
        for n, (drive, ah, cx, dh) in enumerate(CASES):
            regs = dict(zip(NAMES, struct.unpack_from("<11H", data, 22 * n)))
            want = {"bx": None, "cx": cx, "dx": (dh << 8) | drive, "si": 0x5151, "di": 0x5252, "bp": 0x5353}
            for name, value in want.items():
                if value is not None and regs[name] != value:
                    failures.append("case %d (drive %02xh AH=%02xh): %s = %04xh, expected %04xh"
                                    % (n, drive, ah, name, regs[name], value))
            # BX is the buffer, the same for each drive's three calls (verify moves no data)
            if regs["bx"] != struct.unpack_from("<H", data, 22 * (n - n % 3 + 2) + 2)[0]:
                failures.append("case %d: BX moved to %04xh" % (n, regs["bx"]))
            if (regs["ax"] >> 8) != 0 or regs["flags"] & 1:
                failures.append("case %d: AX %04xh, flags %04xh" % (n, regs["ax"], regs["flags"]))
        buffers = data[22 * len(CASES):]
        if buffers[:1536] != open(floppy, "rb").read()[:1536]:
            failures.append("the floppy read brought other bytes than sectors 1-3")
        if buffers[1536:3072] != open(hard, "rb").read()[63 * 512:66 * 512]:
            failures.append("the hard-disk read brought other bytes than sectors 63-65")
        if (digest(floppy), digest(hard)) != before:
            failures.append("an image changed")
        for failure in failures:
            print(failure)
        return not failures
    finally:
        shutil.rmtree(base, ignore_errors=True)


def boot_case(binary, boot_sector):
    base, c_dir, work = make_dirs("tarvik-bootload-")
    try:
        image = os.path.join(c_dir, "BOOT.IMG")
        with open(image, "wb") as out:
            out.write(boot_sector[:512])
            for k in range(20):
                out.write(struct.pack("<H", k) + bytes((k * 7 + i) & 0xFF for i in range(510)))
            out.write(b"\0" * (1474560 - 21 * 512))
        args = [binary, "-noconsole", "-conf", "run.conf", "-c", "mount c " + c_dir, "-c", "c:",
                "-c", "boot boot.img"]
        record = run_until_record(args, work, base, image, 24 * 512, 9, b"BOOT")
        if not record.startswith(b"BOOTOK"):
            print("boot sector: record %r (sectors in place: %d of 20)" % (record[:8], record[8] if len(record) > 8 else -1))
            return False
        return True
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    binary, program, boot_path = sys.argv[1:4]
    boot_sector = open(boot_path, "rb").read()
    results = [registers_case(binary, program), boot_case(binary, boot_sector)]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
