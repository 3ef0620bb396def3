#!/usr/bin/env python3
"""Judges the files guest/vesa_e2e.asm wrote (run in its drive C:) against a model of the
VESA BIOS extension and the 2D engine written here from their tables: the mode list, the
controller and mode information blocks, the register results of the call sequence, the
protected-mode table, pixels through banks and the linear frame buffer, and the engine's
picture. The engine's log must hold one line for the command with an unsupported mix.

vesa_e2e_check.py [STDOUT]: exits 0 when everything matches, else 1 with the differences."""
import os
import struct
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read(name):
    for entry in os.listdir("."):
        if entry.lower() == name.lower():
            with open(entry, "rb") as f:
                return f.read()
    failures.append("no " + name)
    return b""


def word(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def dword(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


# (mode, width, height, bits per pixel, character height); 4 bits is the planar kind.
MODES = [
    (0x100, 640, 400, 8, 16), (0x101, 640, 480, 8, 16), (0x102, 800, 600, 4, 16),
    (0x103, 800, 600, 8, 16), (0x104, 1024, 768, 4, 16), (0x105, 1024, 768, 8, 16),
    (0x10D, 320, 200, 15, 8), (0x10E, 320, 200, 16, 8), (0x10F, 320, 200, 32, 8),
    (0x110, 640, 480, 15, 16), (0x111, 640, 480, 16, 16), (0x112, 640, 480, 32, 16),
    (0x113, 800, 600, 15, 16), (0x114, 800, 600, 16, 16), (0x115, 800, 600, 32, 16),
    (0x116, 1024, 768, 15, 16), (0x117, 1024, 768, 16, 16), (0x118, 1024, 768, 32, 16),
    (0x150, 320, 200, 8, 8), (0x151, 320, 240, 8, 8), (0x152, 320, 400, 8, 8),
    (0x153, 320, 480, 8, 8), (0x160, 320, 240, 15, 8), (0x161, 320, 400, 15, 8),
    (0x162, 320, 480, 15, 8), (0x165, 640, 400, 15, 16), (0x170, 320, 240, 16, 8),
    (0x171, 320, 400, 16, 8), (0x172, 320, 480, 16, 8), (0x175, 640, 400, 16, 16),
    (0x190, 320, 240, 32, 8), (0x191, 320, 400, 32, 8), (0x192, 320, 480, 32, 8),
    (0x195, 640, 400, 32, 16),
]
OEM = b"S3 Incorporated. Trio64\0"


def mode_block(width, height, bpp, char_height):
    """The 256 bytes of function 01h; the window function's pointer is left as zero."""
    b = bytearray(256)
    planar = bpp == 4
    byte_pixels = {8: 1, 15: 2, 16: 2, 32: 4}.get(bpp, 0)
    struct.pack_into("<H", b, 0, 0x1B if planar else 0x9B)
    b[2] = 7
    struct.pack_into("<HHHH", b, 4, 64, 64, 0xA000, 0)
    struct.pack_into("<HHH", b, 0x10, width // 8 if planar else width * byte_pixels, width, height)
    b[0x16], b[0x17], b[0x18], b[0x19], b[0x1A] = 8, char_height, 1, bpp, 1
    b[0x1B] = 3 if planar else 4 if bpp == 8 else 6
    if planar:
        pages = 0x80000 // ((width * height // 2) & 0x7FFFFFF0) - 1
    else:
        pages = 0x200000 // ((width * height * byte_pixels) & 0xFFFFFFF0) - 1
    b[0x1D] = max(pages, 0)  # a mode larger than memory has no second page
    b[0x1E] = 1
    fields = {15: [5, 10, 5, 5, 5, 0, 0, 0], 16: [5, 11, 6, 5, 5, 0, 0, 0], 32: [8, 16, 8, 8, 8, 0, 8, 24]}
    b[0x1F:0x27] = bytes(fields.get(bpp, [0] * 8))
    struct.pack_into("<I", b, 0x28, 0xC0000000)
    return bytes(b)


def check_info():
    data = read("INFO.BIN")
    if len(data) < 3 * 514 + 2 + 112:
        failures.append("INFO.BIN is short")
        return
    segment = word(data, 3 * 514)
    for n, tagged in enumerate((False, True, True)):
        block = data[514 * n: 514 * n + 512]
        check(word(data, 514 * n + 512) == 0x004F, "4F00h block %d: AX %04x" % (n, word(data, 514 * n + 512)))
        check(block[0:4] == b"VESA", "4F00h block %d: signature %r" % (n, block[0:4]))
        check(word(block, 4) == 0x0200, "4F00h block %d: version %04x" % (n, word(block, 4)))
        check(dword(block, 0x0A) == 0, "4F00h block %d: capabilities" % n)
        check(word(block, 0x10) == 0xC000, "4F00h block %d: mode list not in the ROM" % n)
        check(word(block, 0x12) == 32, "4F00h block %d: memory %d" % (n, word(block, 0x12)))
        if not tagged:
            check(word(block, 0x08) == 0xC000, "4F00h without VBE2: OEM string not in the ROM")
            check(block[0x14:0x100] == bytes(0x100 - 0x14), "4F00h without VBE2: bytes 14h-FFh not cleared")
            check(block[0x100:] == b"\xee" * 256, "4F00h without VBE2 wrote beyond 256 bytes")
            continue
        base = word(block, 0x06) - 0x100
        strings = [(0x06, 0x100, OEM), (0x16, 0x118, b"Tarvik Development Team\0"),
                   (0x1A, 0x130, b"Tarvik - The DOS Emulator\0"), (0x1E, 0x14A, b"Tarvik 0.65\0")]
        for field, place, text in strings:
            check(word(block, field + 2) == segment and word(block, field) == base + place,
                  "4F00h block %d: pointer at %02xh" % (n, field))
            check(block[place:place + len(text)] == text, "4F00h block %d: text %r" % (n, text))
        check(word(block, 0x14) == 0x0200, "4F00h block %d: OEM revision" % n)
        check(block[0x22:0x100] == bytes(0x100 - 0x22), "4F00h block %d: bytes 22h-FFh" % n)
        check(block[0x156:] == bytes(512 - 0x156), "4F00h block %d: the rest not cleared" % n)
    listed = struct.unpack_from("<35H", data, 3 * 514 + 2)
    check(list(listed) == [m[0] for m in MODES] + [0xFFFF], "mode list %s" % [hex(m) for m in listed])
    check(data[3 * 514 + 82: 3 * 514 + 82 + len(OEM)] == OEM, "OEM string in the ROM")


def check_modes():
    data = read("MODES.BIN")
    if len(data) < 34 * 260 + 262:
        failures.append("MODES.BIN is short")
        return
    window_fn = None
    for i, (mode, width, height, bpp, char_height) in enumerate(MODES):
        record = data[260 * i: 260 * (i + 1)]
        check(word(record, 0) == mode and word(record, 2) == 0x004F, "4F01h %03x: AX %04x" % (mode, word(record, 2)))
        block = bytearray(record[4:])
        pointer = dword(block, 0x0C)
        window_fn = window_fn or pointer
        check(pointer >> 16 == 0xF100 and pointer & 31 == 0 and pointer == window_fn,
              "4F01h %03x: window function %08x" % (mode, pointer))
        block[0x0C:0x10] = bytes(4)
        expected = mode_block(width, height, bpp, char_height)
        if bytes(block) != expected:
            diff = [("%02x: %02x/%02x" % (k, block[k], expected[k])) for k in range(256) if block[k] != expected[k]]
            failures.append("4F01h %03x differs (got/expected): %s" % (mode, ", ".join(diff[:12])))
    tail = data[34 * 260:]
    block_4101 = bytearray(tail[:256])
    block_4101[0x0C:0x10] = bytes(4)
    check(bytes(block_4101) == mode_block(640, 480, 8, 16) and word(tail, 256) == 0x004F, "4F01h CX 4101h")
    check(word(tail, 258) == 0x014F, "4F01h CX 0013h: AX %04x" % word(tail, 258))
    check(word(tail, 260) == 0x014F, "4F01h CX 0200h: AX %04x" % word(tail, 260))


ANY = None


def check_registers(table_offset):
    data = read("REGS.BIN")
    t = table_offset
    expected = [
        ("4F02h BX 4101h", 0x004F, 0x4101, ANY, ANY),
        ("4F03h", 0x004F, 0x0101, ANY, ANY),
        ("4F05h set 1Fh", 0x004F, 0x0000, ANY, 0x001F),
        ("4F05h get", 0x004F, 0x0100, ANY, 0x001F),
        ("4F05h DL 20h", 0x014F, ANY, ANY, ANY),
        ("4F05h window B", 0x014F, ANY, ANY, ANY),
        ("4F05h BH 02h", 0x0105, ANY, ANY, ANY),
        ("4F05h get after failures", 0x004F, 0x0100, ANY, 0x001F),
        ("4F06h 00h 1000", 0x004F, 1000, 1000, 2097),
        ("4F06h 01h", 0x004F, 1000, 1000, 2097),
        ("4F06h 00h CX 0", 0x014F, 0x1100, 0, 0x3333),
        ("4F06h 02h CX 0", 0x014F, 0x0002, 0, 0x3333),
        ("4F06h 02h 10000h bytes", 0x014F, 0x0002, 0xFFF9, 0x3333),
        ("4F06h 01h after failures", 0x004F, 1000, 1000, 2097),
        ("4F06h 02h 640", 0x004F, 640, 640, 0x200000 // 640),
        ("4F06h 03h", 0x004F, 0x1000, 0x1000, 512),
        ("4F06h 04h", 0x014F, ANY, ANY, ANY),
        ("4F07h (3, 0)", 0x004F, ANY, ANY, ANY),
        ("panning after (3, 0)", 6, ANY, ANY, ANY),
        ("4F07h get (3, 0)", 0x004F, 0x0001, 3, 0),
        ("4F07h (100, 7)", 0x004F, ANY, ANY, ANY),
        ("panning after (100, 7)", 0, ANY, ANY, ANY),
        ("4F07h get (100, 7)", 0x004F, 0x0001, 100, 7),
        ("4F07h BL 02h", 0x0107, ANY, ANY, ANY),
        ("4F09h DX 255 CX 2", 0x014F, ANY, ANY, ANY),
        ("4F09h set", 0x004F, ANY, ANY, ANY),
        ("4F09h get", 0x004F, ANY, ANY, ANY),
        ("DAC after 4F09h", 0x0203, 0x1001, 0x3F20, 0x0201),
        ("entries after 4F09h get", 0xAA03, 0x203F, 0xAA10, 0xAAAA),
        ("4F09h BL 02h", 0x0109, ANY, ANY, ANY),
        ("4F0Ah 00h", 0x004F, 0xC000, 8 + 3 * 5, t),
        ("4F0Ah 01h", 0x004F, 0xC000, 0x10, t + 8),
        ("4F0Ah 02h", 0x004F, 0xC000, 0x10, t + 13),
        ("4F0Ah 03h", 0x004F, 0xC000, 0x10, t + 18),
        ("4F0Ah 04h", 0x014F, ANY, ANY, ANY),
        ("bank after the copied routine", 0x004F, ANY, ANY, 3),
        ("window function set", 0x004F, ANY, ANY, 2),
        ("window function get", 0x004F, ANY, ANY, 2),
        ("window function window B", 0x014F, ANY, ANY, ANY),
        ("4F04h", 0x4F00, ANY, ANY, ANY),
        ("4F08h", 0x4F00, ANY, ANY, ANY),
        ("4F0Bh", 0x4F00, ANY, ANY, ANY),
        ("4F07h get, line length 0", 0x014F, ANY, ANY, ANY),
        ("4F06h get, line length 0", 0x014F, ANY, ANY, ANY),
        ("4F02h 101h", 0x004F, ANY, ANY, ANY),
        ("4F02h 4112h", 0x004F, ANY, ANY, ANY),
        ("4F02h 4111h", 0x004F, ANY, ANY, ANY),
        ("4F02h 101h for the engine", 0x004F, ANY, ANY, ANY),
        ("4F06h in mode 3", 0x014F, ANY, ANY, ANY),
        ("4F07h in mode 3", 0x014F, ANY, ANY, ANY),
    ]
    check(len(data) == 8 * len(expected), "REGS.BIN holds %d records, expected %d" % (len(data) // 8, len(expected)))
    for i, (name, *values) in enumerate(expected):
        if 8 * i + 8 > len(data):
            break
        got = struct.unpack_from("<4H", data, 8 * i)
        for register, want, have in zip("ABCD", values, got):
            if want is not None and want != have:
                failures.append("%s: %sX %04x, expected %04x" % (name, register, have, want))


def check_pm_table():
    data = read("PMTAB.BIN")
    if len(data) != 23:
        failures.append("PMTAB.BIN: %d bytes" % len(data))
        return None
    check(struct.unpack_from("<4H", data, 0) == (8, 13, 18, 0), "table header %s" % (struct.unpack_from("<4H", data, 0),))
    stubs = [data[8:13], data[13:18], data[18:23]]
    check(all(s[4] == 0xC3 for s in stubs), "routines do not end with a near return")
    check(len({s[2:4] for s in stubs}) == 3 and len({s[0:2] for s in stubs}) == 1, "routines are not three traps")
    # The table follows the mode list (35 words) and the OEM string in the ROM.
    info = read("INFO.BIN")
    return word(info, 0x0E) + 2 * 35 + len(OEM) if len(info) > 0x10 else 0


def check_banks():
    data = read("BANKS.BIN")
    expected = b""
    for bank in range(5):
        first = (bank << 4) & 0xFF
        expected += bytes((first + i) & 0xFF for i in range(16))
        last = ((first + 16) & 0xFF) | 0x80
        expected += bytes((last + i) & 0xFF for i in range(16))
    check(data == expected, "BANKS.BIN: bank writes read back through C0000000h differ")


def check_lfb():
    data = read("LFB.BIN")
    if len(data) != 32:
        failures.append("LFB.BIN: %d bytes" % len(data))
        return
    check(struct.unpack_from("<4I", data, 0) == (0x00FF8040, 0x00123456, 0x00ABCDEF, 0x0080FF01),
          "112h pixels %s" % [hex(v) for v in struct.unpack_from("<4I", data, 0)])
    check(struct.unpack_from("<4H", data, 16) == (0xF800, 0x07E0, 0x001F, 0x1234),
          "111h pixels %s" % [hex(v) for v in struct.unpack_from("<4H", data, 16)])
    check(word(data, 24) == 7, "bank after the routine called from protected mode: %d" % word(data, 24))
    check(data[26:32] == bytes([0x90, 0xA1, 0xB2, 0xC3, 0, 0]), "bytes at A0000h in bank 7: %s" % data[26:32].hex())


def engine_picture():
    """The engine's operations on a cleared 128 x 40 corner of mode 101h."""
    w, h = 128, 40
    p = [[0] * w for _ in range(h)]
    for r in range(8):
        for c in range(8):
            p[20 + r][c] = 0x80 + 8 * r + c

    def fill(x0, y0, cols, rows, colour):
        for y in range(y0, y0 + rows):
            for x in range(x0, x0 + cols):
                p[y][x] = colour

    fill(2, 1, 4, 3, 0x11)
    fill(10, 5, 4, 1, 0x22)
    p[5][13] = 0x33
    # Bresenham as the engine runs it: axial 6, diagonal -8, error -1, 8 pixels.
    x, y, e = 20, 2, -1
    for _ in range(8):
        p[y][x] = 0x44
        if e >= 0:
            e -= 6 - (-8)
            y += 1
        e += 6
        x += 1
    fill(40, 1, 2, 2, 0x55)
    fill(50, 1, 4, 3, 0x11)
    for y in range(28, 38):
        for x in range(16, 28):
            p[y][x] = 0x80 + 8 * (y & 7) + (x & 7)
    for i, colour in enumerate([0x66] + [0x77] * 6 + [0x66]):
        p[10][60 + i] = colour
    p[10][70] = 0xFF & ~0x0F
    fill(0, 0, 2, 2, 0xAA)
    fill(90, 1, 2, 2, 0xBB)
    return bytes(v for row in p for v in row)


def check_engine(stdout):
    data = read("PIX.BIN")
    expected = engine_picture()
    if data != expected:
        diff = ["(%d,%d) %02x/%02x" % (i % 128, i // 128, data[i], expected[i])
                for i in range(min(len(data), len(expected))) if data[i] != expected[i]]
        failures.append("engine picture differs (got/expected): %s" % ", ".join(diff[:16]))
    if stdout:
        with open(stdout, "rb") as f:
            log = f.read().decode("latin-1")
        check(log.count("XGA: DrawRect: Needs mixmode 1") == 1,
              "the unsupported mix logged %d times" % log.count("XGA: DrawRect: Needs mixmode 1"))
        check("XGA: DrawLine" not in log, "a line logged")


check_info()
check_modes()
table = check_pm_table()
check_registers(table)
check_banks()
check_lfb()
check_engine(sys.argv[1] if len(sys.argv) > 1 else None)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
