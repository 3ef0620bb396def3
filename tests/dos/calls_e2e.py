#!/usr/bin/env python3
"""DOS calls that third-party programs rely on, under the real binary, headless. Each case
runs one guest program from C: and judges the RESULT.BIN it writes.

  lines      AH=0Ah from a redirected file, AH=0Bh/06h at its end
  drives     AX=440Dh CX=0860h and AH=1Bh/1Ch on an IMGMOUNTed floppy and FAT16 hard disk
             (the values mtools' minfo reads from the images), a host drive, Z: and an
             absent drive
  country    the code page 437 tables of AX=6502h-6507h and the case-map routine
  machine    the BIOS date and model byte, AX=5803h/5802h with umb=false and umb=true
  handles    AH=67h with BX 0, 20, 30 while five files are open
Usage: calls_e2e.py BINARY GUEST_DIR CASE
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless import environment, make_fat16_disk  # noqa: E402

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n[cpu]\ncycles=max\n"
HD_SECTORS = 16 * 63 * 40
CF, ZF = 0x0001, 0x0040


def sh(command):
    return subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)


class Run:
    """A temporary C: with the program, run by the binary; `result` is RESULT.BIN."""

    def __init__(self, binary, program, commands, conf="", files=None):
        self.base = tempfile.mkdtemp(prefix="tarvik-calls-")
        self.c_dir = os.path.join(self.base, "c")
        work = os.path.join(self.base, "work")
        os.makedirs(self.c_dir)
        os.makedirs(work)
        shutil.copy(program, os.path.join(self.c_dir, os.path.basename(program)))
        for name, data in (files or {}).items():
            with open(os.path.join(self.c_dir, name), "wb") as out:
                out.write(data)
        self.prepare()
        with open(os.path.join(work, "run.conf"), "w") as out:
            out.write(CONFIG + conf)
        args = [binary, "-noconsole", "-conf", "run.conf", "-c", "mount c " + self.c_dir, "-c", "c:"]
        for command in commands:
            args += ["-c", command]
        args += ["-c", "exit"]
        subprocess.run(args, cwd=work, env=environment(self.base), timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        path = os.path.join(self.c_dir, "RESULT.BIN")
        self.result = open(path, "rb").read() if os.path.exists(path) else None

    def prepare(self):
        pass

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


def judged(run, judge):
    """The failures `judge(run, data)` finds in the run's RESULT.BIN; the run is removed."""
    try:
        if run.result is None:
            return ["no RESULT.BIN"]
        failures = []
        judge(run, run.result, failures)
        return failures
    finally:
        run.close()


def check(failures, what, got, want):
    if got != want:
        failures.append("%s: got %r, expected %r" % (what, got, want))


# ---- lines ----

LINES_INPUT = (b"AB\r\n" b"CD\r\n" b"E\nF\r\n" b"G\x1aH\r\n" b"IJKLMNOP\r\n" b"Q\r\n" b"AB\r\n"
               b"XY")
# maximum, the count, the bytes stored from offset 2 (the CR included)
LINES_EXPECTED = [
    (10, b"AB\r"),          # a CR LF line
    (10, b"CD\r"),          # the LF left by the line before is dropped
    (10, b"EF\r"),          # an LF inside a line is not stored and does not end it
    (10, b"G\x1aH\r"),      # Ctrl-Z is a character like any other
    (5, b"IJKL\r"),         # longer than the buffer: maximum - 1 stored, the CR ends it
    (1, b"\r"),             # maximum 1: only the CR fits
    (2, b"A\r"),            # maximum 2: "A", a bell for "B", the CR
    (10, b"XY\r"),          # the end of the file ends the line
    (10, b"\r"),            # and every call after it
]


def judge_lines(run, data, failures):
    check(failures, "AH=0Bh before the first line", data[0], 0xFF)
    for n, (maximum, stored) in enumerate(LINES_EXPECTED):
        record = data[1 + 16 * n:17 + 16 * n]
        check(failures, "call %d maximum" % n, record[0], maximum)
        check(failures, "call %d count" % n, record[1], len(stored) - 1)
        check(failures, "call %d bytes" % n, record[2:2 + len(stored)], stored)
        check(failures, "call %d untouched bytes" % n, record[2 + len(stored):],
              b"\xee" * (14 - len(stored)))
    tail = data[1 + 16 * len(LINES_EXPECTED):]
    check(failures, "AH=0Bh at the end", tail[0], 0x00)
    check(failures, "AH=06h at the end: AL", tail[1], 0x00)
    check(failures, "AH=06h at the end: ZF", struct.unpack_from("<H", tail, 2)[0] & ZF, ZF)


def case_lines(binary, guests):
    run = Run(binary, os.path.join(guests, "LINES.COM"), ["lines < input.txt"],
              files={"INPUT.TXT": LINES_INPUT})
    return judged(run, judge_lines)


# ---- drives ----

def minfo(spec):
    """The boot-sector fields minfo prints for an image (a partition with @@offset)."""
    out = sh("minfo -i %s ::" % spec).stdout
    fields = {}
    for key, pattern in (("bps", r"sector size: (\d+)"), ("spc", r"cluster size: (\d+)"),
                         ("reserved", r"reserved \(boot\) sectors: (\d+)"), ("fats", r"fats: (\d+)"),
                         ("root", r"max available root directory slots: (\d+)"),
                         ("small", r"small size: (\d+)"), ("big", r"big size: (\d+)"),
                         ("media", r"media descriptor byte: (0x[0-9a-f]+)"),
                         ("spf", r"sectors per fat: (\d+)"), ("spt", r"sectors per track: (\d+)"),
                         ("heads", r"heads: (\d+)"), ("hidden", r"hidden sectors: (\d+)")):
        found = re.findall(pattern, out)
        fields[key] = int(found[-1], 0) if found else 0
    return fields


def bpb_fields(bpb):
    names = ("bps", "spc", "reserved", "fats", "root", "small", "media", "spf", "spt", "heads",
             "hidden", "big")
    return dict(zip(names, struct.unpack("<HBHBHHBHHHII", bpb)))


class DriveRun(Run):
    def prepare(self):
        self.floppy = os.path.join(self.c_dir, "FD.IMG")
        self.hard = os.path.join(self.c_dir, "HD.IMG")
        assert sh("mkfs.fat -C %s 1440" % self.floppy).returncode == 0
        make_fat16_disk(self.hard, HD_SECTORS)


def judge_drives(run, data, failures):
    records = [data[64 * i:64 * (i + 1)] for i in range(6)]
    images = {0: (minfo(run.floppy), 0x07, 80, 0), 1: (minfo(run.hard + "@@32256"), 0x05, 40, 1)}
    for index, letter in enumerate("ADCZY"):
        r = records[index]
        flags, ax = struct.unpack_from("<HH", r, 0)
        bpb = bpb_fields(r[0x0B:0x24])
        a_ax, a_cx, a_dx, a_bx, a_ds, a_flags = struct.unpack_from("<6H", r, 0x2A)
        media_at_bx = r[0x36]
        if letter == "Y":
            check(failures, "Y: 440Dh carry", flags & CF, CF)
            check(failures, "Y: 440Dh error", ax, 0x0F)
            check(failures, "Y: AH=1Ch AL", a_ax & 0xFF, 0xFF)
            check(failures, "Y: AH=1Ch carry (left as the caller had it)", a_flags & CF, 0)
            continue
        check(failures, "%s: 440Dh carry" % letter, flags & CF, 0)
        if index in images:
            fields, device, cylinders, attributes = images[index]
            for key in ("bps", "spc", "reserved", "fats", "root", "small", "big", "media", "spf",
                        "spt", "heads", "hidden"):
                check(failures, "%s: BPB %s (minfo)" % (letter, key), bpb[key], fields[key])
            check(failures, "%s: device type" % letter, r[5], device)
            check(failures, "%s: attributes" % letter, struct.unpack_from("<H", r, 6)[0], attributes)
            check(failures, "%s: cylinders" % letter, struct.unpack_from("<H", r, 8)[0], cylinders)
            system = fields["reserved"] + fields["fats"] * fields["spf"] + fields["root"] * 32 // 512
            clusters = ((fields["small"] or fields["big"]) - system) // fields["spc"]
            check(failures, "%s: AH=1Ch bytes per sector" % letter, a_cx, fields["bps"])
            check(failures, "%s: AH=1Ch sectors per cluster" % letter, a_ax & 0xFF, fields["spc"])
            check(failures, "%s: AH=1Ch clusters" % letter, a_dx, clusters)
            check(failures, "%s: AH=1Ch media byte at DS:BX" % letter, media_at_bx, fields["media"])
        else:
            # A drive without a boot sector: a fixed disk holding what AH=1Ch reports.
            check(failures, "%s: device type" % letter, r[5], 0x05)
            check(failures, "%s: BPB bytes per sector" % letter, bpb["bps"], 512)
            check(failures, "%s: BPB sectors per cluster" % letter, bpb["spc"] * 512,
                  (a_ax & 0xFF) * a_cx)
            total = bpb["small"] or bpb["big"]
            system = bpb["reserved"] + bpb["fats"] * bpb["spf"] + bpb["root"] * 32 // 512
            check(failures, "%s: BPB clusters" % letter, (total - system) // bpb["spc"], a_dx)
            check(failures, "%s: media byte" % letter, bpb["media"], media_at_bx)
            check(failures, "%s: AH=1Ch bytes per sector" % letter, a_cx, 512)
        check(failures, "%s: DS:BX into the media-ID table" % letter,
              (a_ds, a_bx), (0xD800, 2 * (ord(letter) - ord("A"))))
    current = records[5]
    check(failures, "AH=1Bh on C:", struct.unpack_from("<4H", current, 0x2A)[1:],
          struct.unpack_from("<4H", records[2], 0x2A)[1:])


def case_drives(binary, guests):
    run = DriveRun(binary, os.path.join(guests, "DRVPARAM.COM"),
                   ["imgmount a c:\\fd.img -t floppy", "imgmount d c:\\hd.img -size 512,63,16,40",
                    "drvparam"])
    return judged(run, judge_drives)


# ---- country ----

def judge_country(run, data, failures):
    # id, size word, first entry, last entry
    tables = [(2, 0x80, 0x80, 0xFF), (4, 0x80, 0x80, 0xFF), (5, 0x16, 0x01, ord(",")),
              (6, 0x100, 0x00, 0xFF), (7, 0, None, None)]
    for n, (table_id, size, first, last) in enumerate(tables):
        r = data[16 * n:16 * (n + 1)]
        check(failures, "65%02Xh carry" % table_id, struct.unpack_from("<H", r, 0)[0] & CF, 0)
        check(failures, "65%02Xh CX" % table_id, struct.unpack_from("<H", r, 2)[0], 5)
        check(failures, "65%02Xh id" % table_id, r[4], table_id)
        check(failures, "65%02Xh size word" % table_id, struct.unpack_from("<H", r, 9)[0], size)
        if size:
            check(failures, "65%02Xh first entry" % table_id, r[11], first)
            check(failures, "65%02Xh last entry" % table_id, r[12], last)
    terminators = data[80:94]
    check(failures, "the terminators", sorted(terminators), sorted(b'."/\\[]:|<>+=;,'))
    check(failures, "the case map of 84h 81h A4h 61h", data[94:98], bytes([0x8E, 0x9A, 0xA5, 0x61]))


def case_country(binary, guests):
    return judged(Run(binary, os.path.join(guests, "COUNTRY.COM"), ["country"]), judge_country)


# ---- machine ----

def judge_machine(run, data, failures):
    if not re.fullmatch(rb"\d\d/\d\d/\d\d", data[:8]):
        failures.append("F000:FFF5h holds %r" % data[:8])
    check(failures, "the model byte", data[8], 0xFC)
    link_flags, link_ax, state_flags, state_ax, unlink_flags, _ = struct.unpack_from("<6H", data, 9)
    if run.umb == "true":
        check(failures, "umb=true: 5803h BX=1 carry", link_flags & CF, 0)
        check(failures, "umb=true: 5802h AL", state_ax & 0xFF, 1)
        check(failures, "umb=true: 5803h BX=0 carry", unlink_flags & CF, 0)
    else:
        check(failures, "umb=false: 5803h BX=1", (link_flags & CF, link_ax), (CF, 1))
        check(failures, "umb=false: 5802h AL", state_ax & 0xFF, 0)
    check(failures, "umb=%s: 5802h carry" % run.umb, state_flags & CF, 0)


def case_machine(binary, guests):
    failures = []
    for umb in ("false", "true"):
        run = Run(binary, os.path.join(guests, "MACHINE.COM"), ["machine"], conf="[dos]\numb=%s\n" % umb)
        run.umb = umb
        failures += judged(run, judge_machine)
    return failures


# ---- handles ----

def judge_handles(run, data, failures):
    offset = 0
    for count in (0, 20, 30, 0):
        flags, _ = struct.unpack_from("<HH", data, offset)
        check(failures, "AH=67h BX=%d carry" % count, flags & CF, 0)
        for handle in range(5, 10):
            offset += 4
            flags, ax = struct.unpack_from("<HH", data, offset)
            check(failures, "after BX=%d: write to handle %d" % (count, handle), (flags & CF, ax), (0, 2))
        offset += 4
    for k in range(5):
        flags, ax = struct.unpack_from("<HH", data, offset)
        content = data[offset + 4:offset + 12]
        check(failures, "read back handle %d" % (k + 5), (flags & CF, ax, content),
              (0, 8, ("A%dB%dC%dD%d" % (k, k, k, k)).encode()))
        offset += 12


def case_handles(binary, guests):
    return judged(Run(binary, os.path.join(guests, "HANDLES.COM"), ["handles"]), judge_handles)


CASES = {"lines": case_lines, "drives": case_drives, "country": case_country,
         "machine": case_machine, "handles": case_handles}


def main():
    binary, guests, case = sys.argv[1:4]
    failures = CASES[case](binary, guests)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
