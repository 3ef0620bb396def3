#!/usr/bin/env python3
"""Fuzz driver: hostile calls to the BIOS, DOS and driver services, run by the real binary.

A developer tool for robustness campaigns, not a test (./test.sh does not run it). Each case
is a nasm .COM guest making a row of calls with random or adversarial registers and buffers:
  int21  every AH; DS:DX/DS:SI/ES:DI on names with odd characters, ".." chains, long paths,
         device names and wildcards, on bad FCBs, on random bytes, at segment ends, at
         FFFF:xxxx and at random places in low memory; random handles and huge counts
  int2f  multiplex calls and the XMS entry (random handles, lengths, move structures)
  int67  every AH/AL incl. DEh (VCPI) with random records; 57h move/exchange structures
  int33  every AX, 16h/17h state buffers with garbage
  int10, int13, int15, int16, int1a  every AH with random registers
Calls that wait for the keyboard or end the program are left out; the rest may still make
the guest wait or destroy itself (that is the guest's right). Each case runs in a fresh
temporary tree ROOT/{c,work,home,outside} with c/ as drive C:, as
  BINARY -noconsole -conf run.conf ROOT/c/FUZZ.COM -exit
Past the time-out the driver sends SIGTERM: an emulator that still answers quits (the guest
looped or waited: fine); one that does not within the grace time has hung (a gdb backtrace
is kept). Classes:
  ok        the run ended by itself with no error text after the last call
  ended     the same, but the guest ended (or lost its drive) before the last call
  loop      the guest ran until the time-out and the emulator quit on SIGTERM
  hang      the emulator did not quit on SIGTERM
  sanitizer AddressSanitizer/UBSan/LeakSanitizer report
  signal    killed by a signal
  fatal     "Exit to error:" in the output (a FatalError or unexpected exception)
  escape    a file created, changed or removed in ROOT outside c/ (or in the campaign
            directory around ROOT)
Every case that is not ok or loop is kept under OUT/<class>/ with its source and output.

Run (from the worktree, after building the sanitizer tree; copy the binary elsewhere first
when you rebuild during a campaign):
  tools/fuzz/fuzzapi.py --binary build-san/tarvik --cases 2000 --jobs 8 --out /tmp/fuzzapi
  tools/fuzz/fuzzapi.py --binary build-san/tarvik --replay /tmp/fuzzapi/fatal/case-17.asm
  tools/fuzz/fuzzapi.py --binary ... --cases 300 --services int67,int2f   (a few services)
Seeds are reproducible: case N of a run with --seed S always has the same source.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CONFIG = """[sdl]
waitonerror=false
priority=normal
output=surface
autolock=false
"""

SERVICES = ("int21", "int2f", "int67", "int33", "int10", "int13", "int15", "int16", "int1a")

NAMES = [
    b"..\\..\\..\\..\\..\\..\\etc\\passwd", b"C:\\..\\..\\..\\OUT.TXT", b"..\\OUTSIDE\\MARK.TXT",
    b"\\..\\..\\X", b"C:..\\..\\Y", b"/tmp/tarvikfz", b"C:/../../Z", b"\\\\HOST\\SHARE\\F",
    b"CON", b"NUL", b"AUX", b"PRN", b"CLOCK$", b"LPT1", b"COM1", b"NUL.TXT", b"\\DEV\\NUL",
    b"*.*", b"????????.???", b"*", b"A*B?.C*", b".", b"..", b"...", b"....\\x",
    b"FILE.TXT", b"NEW", b"DIR1", b"DIR1\\SUB\\F.TXT", b"TRAIL.", b"SP ACE.T T", b" LEAD",
    b"A.B.C.D", b"LONGFILENAME.TEXTFILE", b"X.", b"\xe5DEL.TXT", b"\x05X", b"\x81\xa0\xff.\xfe",
    b"", b"\\", b"C:", b"C:\\", b"Q:\\X", b"@:\\X", b"\x1b[2J", b"F\x00HIDDEN", b"\x7f\x7f",
    b"A:\\F", b"Z:\\COMMAND.COM", b"C:\\FUZZ.COM\\X", b"C:\\.\\.\\.\\F",
]


def rnd16(r):
    kind = r.random()
    if kind < 0.25:
        return r.choice([0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF])
    if kind < 0.45:
        return r.randrange(0, 0x20)
    return r.randrange(0, 0x10000)


def long_path(r):
    parts = []
    while sum(len(p) + 1 for p in parts) < r.choice([70, 130, 300, 600]):
        parts.append(r.choice([b"..", b"D" * r.randint(1, 12), b"SUBDIRECT", b".", b"A.B"]))
    return b"\\".join(parts)


def odd_name(r):
    return bytes(r.choice([r.randrange(1, 256), r.randrange(0x20, 0x7F)])
                 for _ in range(r.randint(1, 40)))


def a_name(r):
    k = r.random()
    if k < 0.6:
        return r.choice(NAMES)
    if k < 0.8:
        return long_path(r)
    return odd_name(r)


def fcb_block(r):
    """An FCB, extended or not, with random fields."""
    body = bytes([r.randrange(0, 30) if r.random() < 0.7 else r.randrange(256)])
    name = r.choice([b"FILE    TXT", b"???????????", b"..         ", b"CON        ",
                     b"\xe5\x00\xff     ABC", odd_name(r)[:11].ljust(11, b" ")])
    rest = bytes(r.randrange(256) for _ in range(25))
    fcb = body + name + rest
    if r.random() < 0.3:
        fcb = b"\xff" + bytes(5) + bytes([r.randrange(256)]) + fcb
    return fcb


def xms_move(r):
    """An XMS move structure: length, source handle/offset, destination handle/offset."""
    def handle():
        return r.choice([0, 1, 2, 3, r.randrange(0x10000)])
    length = r.choice([0, 1, 2, 3, 0x10000, 0xFFFFFFFE, 0xFFFFFFFF, 0x80000000,
                       r.randrange(0, 0x200000), r.randrange(1 << 32)])
    words = [length & 0xFFFF, length >> 16]
    for _ in range(2):
        h = handle()
        off = r.choice([0, 1, 0xFFFF, 0xFFFFFFFF, r.randrange(1 << 32), r.randrange(0x100000)])
        if h == 0 and r.random() < 0.7:
            off = (r.choice([0, 0xFFFF, 0xF000, 0xA000, r.randrange(0x10000)]) << 16) | \
                r.choice([0, 0xFFFF, 0xFFF0, r.randrange(0x10000)])
        words += [h, off & 0xFFFF, off >> 16]
    return b"".join(w.to_bytes(2, "little") for w in words)


def ems_move(r):
    """An EMS 57h region record: length, source type/handle/offset/segment-or-page, dest."""
    length = r.choice([0, 1, 0x4000, 0x10000, 0x100000, 0x100001, 0xFFFFFFFF,
                       r.randrange(1 << 32), r.randrange(0x20000)])
    data = length.to_bytes(4, "little")
    for _ in range(2):
        data += bytes([r.choice([0, 1, r.randrange(256)])])
        data += r.choice([0, 1, 2, 3, 0xFFFF, r.randrange(0x10000)]).to_bytes(2, "little")
        data += r.choice([0, 1, 0x3FFF, 0x4000, 0xFFFF, r.randrange(0x10000)]).to_bytes(2, "little")
        data += r.choice([0, 1, 0xFFFF, 0xA000, 0xF000, r.randrange(0x10000)]).to_bytes(2, "little")
    return data


def random_block(r):
    return bytes(r.randrange(256) for _ in range(r.choice([16, 64, 256])))


def pick(r, table):
    return r.choice(table) if r.random() < 0.85 else r.randrange(256)


INT21_AH = [a for a in range(0x00, 0x74) if a not in (0x00, 0x01, 0x07, 0x08, 0x0A, 0x31, 0x4C)]
INT10_AH = list(range(0x00, 0x1D)) + [0x4F, 0x6F, 0xFE]
INT13_AH = list(range(0x00, 0x1A)) + list(range(0x41, 0x4A))
INT15_AH = [0x24, 0x4F, 0x83, 0x84, 0x86, 0x87, 0x88, 0x8A, 0x90, 0x91, 0xBF, 0xC0, 0xC1, 0xC2,
            0xC3, 0xC4, 0xD8, 0xE8, 0xE9]
INT16_AH = [0x01, 0x02, 0x03, 0x05, 0x09, 0x0A, 0x11, 0x12, 0x55, 0x92, 0xA2]
INT1A_AH = list(range(0x00, 0x0C)) + [0xB1]
INT2F_AH = [0x43, 0x16, 0x1A, 0x4A, 0x11, 0x12, 0x15, 0xB7, 0x48, 0xAE, 0x00, 0x01, 0x05, 0x06,
            0x08, 0x10, 0x14, 0x55, 0xED]
XMS_AH = list(range(0x00, 0x13)) + [0x88, 0x89, 0x8E, 0x8F]
INT67_AH = list(range(0x40, 0x5E)) + [0xDE]


class Call:
    def __init__(self):
        self.regs = {}        # name -> value (ax, bx, ... eax etc.)
        self.ds = self.es = None  # ("data", i) | ("abs", seg)
        self.block = None     # bytes placed in the call's data area
        self.vector = 0x21
        self.xms = False
        self.std = False


def pointer(r, call, index, reg, seg):
    """Aims SEG:REG at the call's data block, or at a hostile place."""
    k = r.random()
    if k < 0.7:
        setattr(call, seg, ("data", index))
        call.regs[reg] = None  # the block's offset
        return
    if k < 0.82:
        setattr(call, seg, ("far", 0))  # CS+1000h: owned by the program, free
        call.regs[reg] = r.choice([0xFFFF, 0xFFFE, 0xFFF0, 0xFFF8, 0xFF80, r.randrange(0x10000)])
    elif k < 0.9:
        setattr(call, seg, ("abs", 0xFFFF))
        call.regs[reg] = r.randrange(0x10000)
    elif k < 0.93:
        setattr(call, seg, ("abs", r.choice([0, 0x40, 0x50, 0x60, 0x70])))
        call.regs[reg] = r.randrange(0x10000)
    else:
        setattr(call, seg, ("abs", r.choice([0xA000, 0xB800, 0xC000, 0xF000, 0xE000,
                                              0x9FFF, r.randrange(0x10000)])))
        call.regs[reg] = r.randrange(0x10000)


def fill_regs(r, call):
    for reg in ("ax", "bx", "cx", "dx", "si", "di", "bp"):
        call.regs.setdefault(reg, rnd16(r))
    if r.random() < 0.3:
        for reg in ("eax", "ebx", "ecx", "edx", "esi", "edi"):
            call.regs["hi_" + reg] = r.randrange(0x10000)
    call.std = r.random() < 0.1


def gen_int21(r, call, i):
    ah = pick(r, INT21_AH)
    if ah in (0x00, 0x01, 0x07, 0x08, 0x0A, 0x31, 0x4C):
        ah = 0x30
    al = rnd16(r) & 0xFF
    if ah == 0x0C and al in (0x01, 0x07, 0x08, 0x0A):
        al = 0x06
    if ah == 0x06:
        al = r.choice([0x41, 0x20, 0x0D, 0xFF]) if r.random() < 0.5 else al  # FF reads: no wait
    if ah == 0x25:
        al = r.choice([0x60, 0x61, 0x62, 0x65, 0xF1, 0xF7, 0xFE])
    if ah == 0x4B:
        al = r.choice([0, 1, 3, 5, al])
    call.regs["ax"] = (ah << 8) | al
    fcb_calls = set(range(0x0F, 0x18)) | set(range(0x21, 0x25)) | {0x27, 0x28, 0x29}
    if ah in fcb_calls:
        call.block = fcb_block(r) + random_block(r)
        pointer(r, call, i, "dx", "ds")
        if ah == 0x29:
            call.block = a_name(r) + b"\0" + fcb_block(r)
            pointer(r, call, i, "si", "ds")
            call.es = ("data", i)
            call.regs["di"] = None
    elif ah in (0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x41, 0x43, 0x4B, 0x4E, 0x5A, 0x5B, 0x56, 0x6C,
                0x60, 0x09, 0x47):
        name = a_name(r)
        term = b"$" if ah == 0x09 else b"\0"
        call.block = name + term + bytes(r.randrange(256) for _ in range(160))
        reg = "si" if ah in (0x6C, 0x60, 0x47) else "dx"
        pointer(r, call, i, reg, "ds")
        if ah in (0x56, 0x60, 0x4B):
            call.es = ("data", i)
            call.regs["di"] = None
        if ah == 0x3F or ah == 0x09:
            pass
    elif ah in (0x3F, 0x40):
        # 0 to 2 are the console: a read there waits for the keyboard
        call.regs["bx"] = r.choice([3, 4, 5, 6, 7, 19, 20, 0xFF, 0xFFFF, r.randrange(30)])
        call.regs["cx"] = r.choice([0, 1, 0x80, 0xFFFF, 0xFFF0, 0x8000, rnd16(r)])
        call.block = random_block(r)
        pointer(r, call, i, "dx", "ds")
    elif ah == 0x0A or ah == 0x1A or ah == 0x44 or ah == 0x5E or ah == 0x5F or ah == 0x65:
        call.block = random_block(r)
        pointer(r, call, i, "dx", "ds")
        if ah == 0x65:
            call.es = ("data", i)
            call.regs["di"] = None
    else:
        call.block = random_block(r)
        pointer(r, call, i, "dx", "ds")
        pointer(r, call, i, "di", "es")
    if ah == 0x3F and call.regs["bx"] in (0, 1, 2):
        call.regs["bx"] = 5


def gen_int2f(r, call, i):
    if r.random() < 0.55:
        call.xms = True
        ah = pick(r, XMS_AH)
        call.regs["ax"] = (ah << 8) | (rnd16(r) & 0xFF)
        call.regs["dx"] = r.choice([0, 1, 2, 3, 4, 0xFFFF, rnd16(r)])
        if ah == 0x0B:
            call.block = xms_move(r)
            pointer(r, call, i, "si", "ds")
        else:
            call.block = random_block(r)
            pointer(r, call, i, "si", "ds")
        return
    ah = pick(r, INT2F_AH)
    call.regs["ax"] = (ah << 8) | (rnd16(r) & 0xFF)
    call.block = random_block(r)
    pointer(r, call, i, "dx", "ds")
    pointer(r, call, i, "di", "es")


def gen_int67(r, call, i):
    ah = pick(r, INT67_AH)
    al = rnd16(r) & 0xFF
    if ah == 0xDE:
        al = r.choice(list(range(0x00, 0x0D)) + [al])
        if al == 0x0C and r.random() < 0.7:
            al = 0x0B  # the switch with a random record ends the guest: seldom
    if ah in (0x57, 0x5C) and r.random() < 0.7:
        al = r.choice([0, 1])
    call.regs["ax"] = (ah << 8) | al
    call.regs["dx"] = r.choice([0, 1, 2, 3, 4, 0xFFFF, rnd16(r)])
    call.block = ems_move(r) if ah == 0x57 else random_block(r) + random_block(r)
    pointer(r, call, i, "si", "ds")
    pointer(r, call, i, "di", "es")


def gen_int33(r, call, i):
    call.regs["ax"] = r.choice(list(range(0x00, 0x36)) + [0x4D, 0x6D, rnd16(r)])
    call.block = random_block(r) + random_block(r)
    pointer(r, call, i, "dx", "es")


def gen_simple(table):
    def gen(r, call, i):
        call.regs["ax"] = (pick(r, table) << 8) | (rnd16(r) & 0xFF)
        call.block = random_block(r)
        pointer(r, call, i, "bx", "es")
        pointer(r, call, i, "si", "ds")
    return gen


def gen_int15(r, call, i):
    gen_simple(INT15_AH)(r, call, i)
    ah = call.regs["ax"] >> 8
    if ah == 0x86 or ah == 0x83:
        call.regs["cx"] = 0
        call.regs["dx"] = r.randrange(0x4000)
    if ah == 0xE8:
        call.regs["ax"] = r.choice([0xE801, 0xE820, 0xE881, 0xE8FF])
        call.regs["hi_edx"] = 0x534D
        call.regs["dx"] = 0x4150
        pointer(r, call, i, "di", "es")
        call.regs["cx"] = r.choice([0, 20, 24, 0xFFFF])


def gen_int13(r, call, i):
    gen_simple(INT13_AH)(r, call, i)
    call.regs["dx"] = (rnd16(r) & 0xFF00) | r.choice([0, 1, 2, 0x80, 0x81, 0x82, 0xE0, 0xFF,
                                                        rnd16(r) & 0xFF])


GENERATORS = {
    "int21": (0x21, gen_int21), "int2f": (0x2F, gen_int2f), "int67": (0x67, gen_int67),
    "int33": (0x33, gen_int33), "int10": (0x10, gen_simple(INT10_AH)),
    "int13": (0x13, gen_int13), "int15": (0x15, gen_int15), "int16": (0x16, gen_simple(INT16_AH)),
    "int1a": (0x1A, gen_simple(INT1A_AH)),
}

PROLOGUE = """\
; generated by tools/fuzz/fuzzapi.py
        cpu 386
        org 100h
start:  cld
        mov ax, 4300h
        int 2Fh
        cmp al, 80h
        jne .noxms
        mov ax, 4310h
        int 2Fh
        mov [cs:xms], bx
        mov [cs:xms+2], es
.noxms: push cs
        pop es
"""

EPILOGUE = """\
        mov ah, 3Ch
        xor cx, cx
        mov dx, done
        int 21h
        mov ax, 4C00h
        int 21h
done:   db "C:\\DONE.TXT", 0
xms:    dw noxms, 0
noxms:  mov ax, 0
        mov bl, 80h
        retf
"""


def seg_code(spec):
    kind, value = spec
    if kind == "data":
        return "mov ax, cs"
    if kind == "far":
        return "mov ax, cs\n        add ax, 1000h"
    return "mov ax, 0%04Xh" % value


def emit_call(lines, call, index):
    lines.append("; call %d" % index)
    for wide in ("eax", "ebx", "ecx", "edx", "esi", "edi"):
        if "hi_" + wide in call.regs:
            lines.append("        mov %s, 0%04X0000h" % (wide, call.regs["hi_" + wide]))
    lines.append("        " + seg_code(call.es or ("data", index)))
    lines.append("        mov es, ax")
    lines.append("        " + seg_code(call.ds or ("data", index)))
    lines.append("        mov ds, ax")
    for reg in ("bx", "cx", "dx", "si", "di", "bp", "ax"):
        value = call.regs.get(reg)
        operand = "d%d" % index if value is None else "0%04Xh" % value
        lines.append("        mov %s, %s" % (reg, operand))
    if call.std:
        lines.append("        std")
    if call.xms:
        lines.append("        call far [cs:xms]")
    else:
        lines.append("        int 0%02Xh" % call.vector)
    lines.append("        cld\n        sti\n        mov ax, cs\n        mov ds, ax\n        mov es, ax")
    lines.append("        mov sp, 0FFFEh")


def generate(seed, index, services, calls):
    r = random.Random("%d:%d" % (seed, index))
    lines = [PROLOGUE]
    blocks = []
    for i in range(calls):
        service = r.choice(services)
        vector, gen = GENERATORS[service]
        call = Call()
        call.vector = vector
        gen(r, call, i)
        fill_regs(r, call)
        emit_call(lines, call, i)
        blocks.append(call.block or b"")
    lines.append(EPILOGUE)
    for i, block in enumerate(blocks):
        data = block + bytes(r.randrange(256) for _ in range(64))
        lines.append("d%d:" % i)
        for k in range(0, len(data), 32):
            lines.append("        db " + ",".join("%d" % b for b in data[k:k + 32]))
    return "\n".join(lines) + "\n"


# --- running ---------------------------------------------------------------------------

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp")
SAN_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
             b"ERROR: UndefinedBehaviorSanitizer")
FATAL_MARK = b"Exit to error:"


def snapshot(path, skip):
    """(relative path, size, mtime) of everything under PATH, not descending into SKIP."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(path):
        dirnames[:] = [d for d in dirnames if os.path.join(dirpath, d) not in skip]
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            try:
                st = os.lstat(full)
            except OSError:
                continue
            if os.path.isdir(full) and not os.path.islink(full):
                found.add((os.path.relpath(full, path), 0, 0))  # entries show in the listing
            else:
                found.add((os.path.relpath(full, path), st.st_size, st.st_mtime_ns))
    return found


def backtrace(pid):
    try:
        out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return out.stdout
    except (OSError, subprocess.TimeoutExpired):
        return b"(no backtrace)\n"


def run_case(binary, source, workdir, timeout, grace):
    """Assembles and runs one case in its own tree. Returns (class, detail, output)."""
    box = tempfile.mkdtemp(prefix="box-", dir=workdir)
    root = os.path.join(box, "root")
    os.mkdir(root)
    with open(os.path.join(box, "SENTINEL.TXT"), "w") as f:
        f.write("around the tree\n")
    try:
        c_dir, work, home, outside = (os.path.join(root, d)
                                      for d in ("c", "work", "home", "outside"))
        for d in (c_dir, work, home, outside):
            os.mkdir(d)
        with open(os.path.join(outside, "MARK.TXT"), "w") as f:
            f.write("outside the drive\n")
        asm = os.path.join(root, "fuzz.asm")
        with open(asm, "w") as f:
            f.write(source)
        com = os.path.join(c_dir, "FUZZ.COM")
        nasm = subprocess.run(["nasm", "-f", "bin", "-o", com, asm],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if nasm.returncode != 0:
            return "nasm", nasm.stdout.decode(errors="replace")[:200], nasm.stdout
        for name in ("FILE.TXT", "DIR1/SUB/F.TXT"):
            os.makedirs(os.path.dirname(os.path.join(c_dir, name)), exist_ok=True)
            with open(os.path.join(c_dir, name), "w") as f:
                f.write("data\r\n" * 50)
        conf = os.path.join(root, "run.conf")
        with open(conf, "w") as f:
            f.write(CONFIG)
        # The emulator's own outputs in work/ and home/ are allowed; everything else in the
        # tree around c/ (and the campaign directory) must stay as it was.
        before = snapshot(root, {c_dir, work, home})
        around = snapshot(box, {root})
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0" % LSAN_SUPP)
        env.update(HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        console = os.path.join(root, "console.txt")
        with open(console, "wb") as out:
            proc = subprocess.Popen([binary, "-noconsole", "-conf", conf, com, "-exit"], cwd=work,
                                    env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            state = "done"
            trace = b""
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                state = "loop"
                proc.send_signal(signal.SIGTERM)
                try:
                    code = proc.wait(timeout=grace)
                except subprocess.TimeoutExpired:
                    state = "hang"
                    trace = backtrace(proc.pid)
                    os.killpg(proc.pid, signal.SIGKILL)
                    code = proc.wait()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        output = b""
        for path in (console, os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")):
            try:
                with open(path, "rb") as f:
                    output += f.read()[-20000:]
            except OSError:
                pass
        output += trace
        changed = snapshot(root, {c_dir, work, home}) ^ before
        changed = {e for e in changed if e[0] != "console.txt"}
        changed |= snapshot(box, {root}) ^ around
        if any(m in output for m in SAN_MARKS):
            return "sanitizer", first_line(output, SAN_MARKS), output
        if FATAL_MARK in output:
            return "fatal", first_line(output, (FATAL_MARK,)), output
        if changed:
            return "escape", " ".join(sorted(e[0] for e in changed))[:200], output
        if state == "hang":
            return "hang", "no answer to SIGTERM", output
        if code is not None and code < 0:
            return "signal", "signal %d" % -code, output
        if state == "loop":
            return "loop", "", output
        if not os.path.exists(os.path.join(c_dir, "DONE.TXT")):
            return "ended", "exit %s before the last call" % code, output
        return "ok", "exit %s" % code, output
    finally:
        shutil.rmtree(box, ignore_errors=True)


def first_line(output, marks):
    for line in output.splitlines():
        if any(m in line for m in marks):
            text = line.decode(errors="replace").strip()
            return re.sub(r"0x[0-9a-f]{6,}", "ADDR", text)[:200]
    return ""


def signature(cls, detail, output):
    """A key that groups the same fault: the class, the message and the first project frame."""
    frame = ""
    for line in output.splitlines():
        m = re.search(rb"#\d+ 0x[0-9a-f]+ in (\S+) .*?(src/\S+)", line)
        if m:
            frame = m.group(1).decode(errors="replace") + " " + \
                m.group(2).decode(errors="replace").rsplit("/", 1)[-1]
            break
    return "%s | %s | %s" % (cls, re.sub(r"\d+", "N", detail)[:120], frame)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--cases", type=int, default=100)
    p.add_argument("--first", type=int, default=0, help="number of the first case")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--calls", type=int, default=24, help="calls per case")
    p.add_argument("--services", default=",".join(SERVICES))
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--timeout", type=float, default=10.0)
    p.add_argument("--grace", type=float, default=15.0)
    p.add_argument("--out", default="/tmp/fuzzapi")
    p.add_argument("--replay", help="run one kept .asm case and print its output")
    options = p.parse_args(argv)
    binary = os.path.abspath(options.binary)
    os.makedirs(options.out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="runs-", dir=options.out)
    if options.replay:
        with open(options.replay) as f:
            cls, detail, output = run_case(binary, f.read(), workdir, options.timeout,
                                           options.grace)
        sys.stdout.write(output.decode(errors="replace")[-6000:])
        print("\n%s: %s" % (cls, detail))
        shutil.rmtree(workdir, ignore_errors=True)
        return 0 if cls in ("ok", "loop") else 1
    services = [s for s in options.services.split(",") if s]
    counts = collections.Counter()
    groups = collections.defaultdict(list)
    start = time.time()
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(options.jobs, 8)) as pool:
        futures = {}
        for n in range(options.first, options.first + options.cases):
            source = generate(options.seed, n, services, options.calls)
            futures[pool.submit(run_case, binary, source, workdir, options.timeout,
                                options.grace)] = (n, source)
        for future in concurrent.futures.as_completed(futures):
            n, source = futures[future]
            try:
                cls, detail, output = future.result()
            except OSError as error:  # the binary went away (a rebuild): say so, go on
                cls, detail, output = "driver", str(error), b""
            counts[cls] += 1
            done = sum(counts.values())
            if done % 250 == 0:
                print("%d cases: %s" % (done, ", ".join("%s %d" % kv for kv in sorted(counts.items()))),
                      flush=True)
            if cls in ("ok", "loop", "ended"):
                continue
            key = signature(cls, detail, output)
            groups[key].append(n)
            keep = os.path.join(options.out, cls)
            os.makedirs(keep, exist_ok=True)
            with open(os.path.join(keep, "case-%d.asm" % n), "w") as f:
                f.write(source)
            with open(os.path.join(keep, "case-%d.out" % n), "wb") as f:
                f.write(output)
            print("case %d: %s" % (n, key), flush=True)
    shutil.rmtree(workdir, ignore_errors=True)
    print("\n%d cases in %.0f s: %s" % (options.cases, time.time() - start,
                                         ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    for key, cases in sorted(groups.items(), key=lambda kv: -len(kv[1])):
        print("%5d  %s  (e.g. case %d)" % (len(cases), key, cases[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
