#!/usr/bin/env python3
"""Checks CDDIRCHK's RESULT.BIN: a directory CD is a CD drive whose directory-entry call
fails with CF set, whose sector reads succeed with zeros, and which takes no new file."""
import struct
import sys

drive_check, find_flags, find_ax, read_flags, first_word, create_flags = struct.unpack_from("<6H", open(sys.argv[1], "rb").read())
failed = [f"{name}: {got:#x} != {want:#x}" for name, got, want in [
    ("150Bh", drive_check, 1), ("150Fh carry", find_flags & 1, 1), ("1508h carry", read_flags & 1, 0),
    ("1508h zero fill", first_word, 0), ("create carry", create_flags & 1, 1)] if got != want]
print("\n".join(failed) or "ok")
sys.exit(1 if failed else 0)
