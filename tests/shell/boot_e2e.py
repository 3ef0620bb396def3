#!/usr/bin/env python3
"""BOOT from a floppy image and from a hard-disk image in BIOS slot 2, headless.

The boot sector writes its start registers into sector 2 of its own image and halts; the
run is stopped once that record is there. DL must name the boot drive (00h, 80h).
Usage: boot_e2e.py BINARY BOOT_SECTOR.BIN
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless import run_until_record  # noqa: E402

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n"


def run_case(binary, boot_sector, name, size, commands, drive):
    base = tempfile.mkdtemp(prefix="tarvik-boot-")
    try:
        c_dir = os.path.join(base, "c")
        work = os.path.join(base, "work")
        os.makedirs(c_dir)
        os.makedirs(work)
        image = os.path.join(c_dir, name)
        with open(image, "wb") as out:
            out.write(boot_sector)
            out.write(b"\0" * (size - len(boot_sector)))
        with open(os.path.join(work, "run.conf"), "w") as conf:
            conf.write(CONFIG)
        args = [binary, "-noconsole", "-conf", "run.conf", "-c", "mount c " + c_dir, "-c", "c:"]
        for command in commands:
            args += ["-c", command]
        record = run_until_record(args, work, base, image, 512, 20, b"BOOTREGS")
        if not record.startswith(b"BOOTREGS"):
            log = ""
            stdout = os.path.join(work, "stdout.txt")
            if os.path.exists(stdout):
                log = open(stdout, errors="replace").read()[-2000:]
            print("%s: no record in sector 2\n%s" % (name, log))
            return False
        dl = record[8]
        bx, cx, sp, ss, cs = (int.from_bytes(record[9 + 2 * i:11 + 2 * i], "little") for i in range(5))
        expected = (drive, 0x7C00, 1, 0x400, 0x7000, 0)
        if (dl, bx, cx, sp, ss, cs) != expected:
            print("%s: registers %s, expected %s" % (name, (hex(dl), hex(bx), cx, hex(sp), hex(ss), cs),
                                                     expected))
            return False
        return True
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    binary, boot_path = sys.argv[1], sys.argv[2]
    boot_sector = open(boot_path, "rb").read()
    cases = [
        ("A.IMG", 1474560, ["boot a.img"], 0x00),
        ("HD.IMG", 512 * 63 * 16 * 4, ["imgmount 2 hd.img -fs none -size 512,63,16,4", "boot -l c"], 0x80),
    ]
    ok = all([run_case(binary, boot_sector, *case) for case in cases])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
