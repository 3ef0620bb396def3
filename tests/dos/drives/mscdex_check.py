#!/usr/bin/env python3
"""Checks the RESULT.BIN of MSCDCHK against the ISO image it read."""
import os
import struct
import sys

result = open(sys.argv[1], "rb").read()
image = sys.argv[2]
with open(image, "rb") as f:
    f.seek(16 * 2048)
    head = f.read(6)
sectors = os.path.getsize(image) // 2048
(bx, cx, ax_d, bx_d, version, flags, status) = struct.unpack_from("<7H", result, 0)
sector = result[14:20]
(st7, size7, st8, size8, bad, ax_e) = struct.unpack_from("<HIHIHH", result, 20)
checks = [
    ("1500h drive count", bx, 1), ("1500h first drive", cx, 3),
    ("150Bh D: is a CD", ax_d, 1), ("150Bh signature", bx_d, 0xADAD), ("150Ch version", version, 0x0217),
    ("1510h carry", flags & 1, 0), ("read long status", status, 0x0100), ("sector 16", sector, head),
    ("sector size status", st7, 0x0100), ("sector size", size7, 2048),
    ("volume size status", st8, 0x0100), ("volume size", size8, sectors + 150),
    ("oversized read status", bad, 0x800B), ("150Bh E: is no CD", ax_e, 0),
]
failed = [f"{name}: {got!r} != {want!r}" for name, got, want in checks if got != want]
if sector[1:6] != b"CD001":
    failed.append(f"sector 16 holds {sector!r}")
print("\n".join(failed) or "ok")
sys.exit(1 if failed else 0)
