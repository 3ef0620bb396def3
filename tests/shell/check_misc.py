#!/usr/bin/env python3
"""Checks the results of the shell_misc run in c/: the CONFIG stub file, the command tails
ARGS saw, and which of FOO.COM and FOO.BAT ran."""

import os
import re
import sys


def main():
    failures = []
    stub = open("S.BIN", "rb").read()
    if not re.fullmatch(rb"\xbc\x00\x04\xbb\x40\x00\xb4\x4a\xcd\x21\xfe\x38..\xb4\x4c\x90\xcd\x21\x00", stub, re.S):
        failures.append("CONFIG.COM stub is %s" % stub.hex())
    args = open("ARGS1.BIN", "rb").read()
    tail = args[0x80 - 0x5C:]
    if tail[:6] != b"\x04 a b\r":
        failures.append("tail of 'args a b' is %r" % tail[:8])
    if args[1:12] != b"A          " or args[0x11:0x1C] != b"B          ":
        failures.append("FCBs of 'args a b' are %r" % args[:0x20])
    tail = open("ARGS2.BIN", "rb").read()[0x80 - 0x5C:]
    if tail[0] != 126 or tail[1:127] != b" " + b"x" * 125 or tail[127] != 13:
        failures.append("long tail is %r" % tail)
    # COMMAND.COM started with a length byte of 200 reads 126 characters: " /c args " and
    # 117 x, so ARGS gets one blank and 117 x.
    tail = open("EC.BIN", "rb").read()[0x80 - 0x5C:]
    if tail[0] != 118 or tail[1:119] != b" " + b"x" * 117 or tail[119] != 13:
        failures.append("tail through COMMAND.COM is %r" % tail)
    if not os.path.exists("HELLO.TXT") or os.path.exists("BAT.TXT"):
        failures.append("foo did not run FOO.COM first")
    if not os.path.exists("BAR.BIN") or os.path.getsize("BAR.BIN") != 0x100 - 0x5C:
        failures.append("bar was not found along PATH")
    if b"Tarvik Shell" in open("NOB.TXT", "rb").read():
        failures.append("COMMAND /C printed the banner")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
