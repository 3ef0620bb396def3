#!/usr/bin/env python3
"""Judges COMDEV.BIN of com_device.asm on a line that never answers: the write fails after
about one second (18 BIOS ticks) with MCR 01h, the read returns 0 bytes with success after
about one second with MCR 03h."""
import struct
import sys

with open("COMDEV.BIN", "rb") as f:
    data = f.read()
write = struct.unpack("<BHHB", data[0:6])
read = struct.unpack("<BHHB", data[6:12])
problems = []
if write[0] != 1 or not 16 <= write[2] <= 22 or write[3] != 0x01:
    problems.append("write: CF %d AX %04x ticks %d MCR %02x" % write)
if read[0] != 0 or read[1] != 0 or not 16 <= read[2] <= 22 or read[3] != 0x03:
    problems.append("read: CF %d AX %04x ticks %d MCR %02x" % read)
print("\n".join(problems))
sys.exit(1 if problems else 0)
