#!/usr/bin/env python3
"""Checks RESULT.BIN of guest/machine_modes.asm on one machine against the mode table, the
mode control values and the data area layout, written out here.

machine_modes_check.py MACHINE RESULT.BIN: exits 0 when every record matches."""
import struct
import sys

# mode: (columns, page size, rows, text)
CGA_TABLE = {
    0x00: (40, 0x0800, 25, True), 0x01: (40, 0x0800, 25, True),
    0x02: (80, 0x1000, 25, True), 0x03: (80, 0x1000, 25, True),
    0x04: (40, 0x0800, 25, False), 0x05: (40, 0x0800, 25, False),
    0x06: (80, 0x0800, 25, False), 0x08: (20, 0x2000, 25, False),
    0x09: (40, 0x2000, 25, False), 0x0A: (40, 0x2000, 25, False),
}
MODE_CONTROL = [0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x16, 0x29, 0x2A, 0x2B, 0x3B]
PCJR_CONTROL = [0x0C, 0x08, 0x0D, 0x09, 0x0A, 0x0E, 0x0E, 0x09, 0x1A, 0x1B, 0x0B]
TOP_COLOUR = {4: 3, 5: 3, 6: 1, 8: 15, 9: 15, 10: 3}
TIMER = range(0x6C - 0x49, 0x71 - 0x49)  # the tick count and midnight flag move on

machine, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
errors = []


def check(what, got, want):
    if got != want:
        errors.append("%s: got %r, want %r" % (what, got, want))


def accepted(mode):
    if machine == "hercules":
        return mode == 7
    if machine == "cga":
        return mode <= 6
    return mode <= 0x0A and mode != 7


def masked(bda):
    return bytes(0 if i in TIMER else b for i, b in enumerate(bda))


check("size", len(data), 20 * 76 + 8)
# The machine around the adapter: equipment video bits, memory size, model and submodel.
equipment, memory, model, submodel, retraces = struct.unpack("<HHBBH", data[20 * 76:])
check("INT 11h video bits", equipment & 0x30, 0x30 if machine == "hercules" else 0x20)
check("INT 12h", memory, 608 if machine == "tandy" else 640)
check("model", model, {"tandy": 0xFF, "pcjr": 0xFD}.get(machine, 0xFC))
check("submodel", submodel, 0x0A if machine in ("tandy", "pcjr") else 0x00)
# Frames per second: the character clock over total characters and lines of the 6845 rows
# of the start-up mode (80x25 text, or 80x25 with 14 lines a row on the Hercules); 36 ticks
# of 1193182 / 65536 per second.
if machine == "hercules":
    fps = 1789772.0 / (97 * (25 * 14 + 6))
else:
    fps = 1789772.0 / (113 * (31 * 8 + 6))
want = fps * 36 * 65536 / 1193182.0
if abs(retraces - want) > 3:
    errors.append("retraces in 36 ticks: got %d, want %.1f" % (retraces, want))
previous = None
for mode in range(0x14):
    r = data[76 * mode:76 * mode + 76]
    bda = r[:66]
    b800, b000, ax, bx, pixel = struct.unpack("<HHHHH", r[66:])
    at = "mode %02Xh" % mode

    def field(offset, size=1):
        return int.from_bytes(bda[offset - 0x49:offset - 0x49 + size], "little")
    if not accepted(mode):
        if previous is not None:
            check(at + " data area unchanged", masked(bda), masked(previous))
        check(at + " B800h untouched", b800, 0x1234)
        check(at + " B000h untouched", b000, 0x1234)
        check(at + " no pixel", pixel, 0xFFFF)
        continue
    previous = bda
    tandy_like = machine in ("tandy", "pcjr")
    if machine == "hercules":
        columns, page_size, rows, text = 80, 0x1000, 25, True
        port, height = 0x3B4, 14
    else:
        columns, page_size, rows, text = CGA_TABLE[mode]
        port, height = 0x3D4, 8
    check(at + " 49h", field(0x49), mode)
    check(at + " 4Ah", field(0x4A, 2), columns)
    check(at + " 4Ch", field(0x4C, 2), page_size)
    check(at + " 4Eh", field(0x4E, 2), 0)
    check(at + " cursors", bda[0x50 - 0x49:0x60 - 0x49], bytes(16))
    check(at + " cursor shape", field(0x60, 2), 0x0607)
    check(at + " 62h", field(0x62), 0)
    check(at + " 63h", field(0x63, 2), port)
    if machine != "hercules":
        control = PCJR_CONTROL[mode] if machine == "pcjr" else MODE_CONTROL[mode]
        check(at + " 65h", field(0x65), control)
        check(at + " 66h", field(0x66), 0x3F if mode == 6 or (mode == 0x0A and tandy_like) else 0x30)
    check(at + " 84h", field(0x84), rows - 1)
    check(at + " 85h", field(0x85, 2), height)
    check(at + " 87h", field(0x87), 0x60)
    check(at + " 88h", field(0x88), 0x09)
    if tandy_like:
        page = 0x3F if mode < 9 else 0xF6
        if machine == "pcjr" and 4 <= mode <= 8:
            page = 0x7F
        check(at + " 8Ah", field(0x8A), page)
    if machine == "hercules":
        check(at + " B000h", b000, 0x0120)
        check(at + " B800h", b800, 0x1234)
    else:
        check(at + " B800h", b800, 0x0720 if text else 0x0000)
        check(at + " B000h", b000, 0x1234)
    check(at + " AH 0Fh", ax, columns << 8 | mode)
    check(at + " AH 0Fh BH", bx >> 8, 0)
    if text:
        check(at + " no pixel", pixel, 0xFFFF)
    else:
        top = TOP_COLOUR[mode]
        check(at + " pixel", pixel, (top ^ 1) << 8 | top)

for e in errors:
    print(e)
sys.exit(1 if errors else 0)
