#!/usr/bin/env python3
"""Checks the guest-program build: a good program assembles into NAME.COM and a program with
a syntax error, or with a warning, fails the build. Builds a scratch project that uses the
same CMake function as the real tree.

Usage: guest_build_test.py SOURCE_DIR CMAKE NASM
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, CMAKE, NASM = sys.argv[1:4] if len(sys.argv) >= 4 else ("", "cmake", "nasm")

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(guest_check NONE)
set(NASM_EXECUTABLE "{nasm}")
include("{source}/cmake/Tarvik.cmake")
set(TARVIK_GUEST_INCLUDE "{source}/tests/guest/include")
tarvik_guest(GOOD good.asm)
tarvik_guest(BAD bad.asm)
tarvik_guest(WARN warn.asm)
tarvik_guest(FLAT good.asm ORG 0x7c00 EXT BIN)
"""

PROGRAMS = {
    "good.asm": '%include "guest.inc"\n%ifndef ORG\n\torg 0x100\n%else\n\torg ORG\n%endif\n'
                "start:\n\tmov ax, start\n\tdos_exit 0\n",
    "bad.asm": "\torg 0x100\n\tmov ax,, bx\n",
    "warn.asm": "\torg 0x100\nlonely\n\tret\n",  # a label alone on a line warns
}


class GuestBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarvik_guest_build_")
        src = os.path.join(cls.tmp, "src")
        cls.build = os.path.join(cls.tmp, "build")
        os.mkdir(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(nasm=NASM, source=SOURCE_DIR))
        for name, text in PROGRAMS.items():
            with open(os.path.join(src, name), "w") as f:
                f.write(text)
        configure = subprocess.run([CMAKE, "-S", src, "-B", cls.build, "-G", "Ninja"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert configure.returncode == 0, configure.stdout.decode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def build_target(self, target):
        return subprocess.run([CMAKE, "--build", self.build, "--target", target],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def test_targets(self):
        cases = [
            # (target, builds, output file, its first bytes)
            ("guest_GOOD_COM", True, "GOOD.COM", bytes([0xB8, 0x00, 0x01])),
            ("guest_FLAT_BIN", True, "FLAT.BIN", bytes([0xB8, 0x00, 0x7C])),
            ("guest_BAD_COM", False, "BAD.COM", None),
            ("guest_WARN_COM", False, "WARN.COM", None),
        ]
        for target, builds, output, head in cases:
            with self.subTest(target):
                done = self.build_target(target)
                self.assertEqual(done.returncode == 0, builds, done.stdout.decode())
                path = os.path.join(self.build, "guest", output)
                self.assertEqual(os.path.exists(path), builds)
                if head:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(len(head)), head)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
