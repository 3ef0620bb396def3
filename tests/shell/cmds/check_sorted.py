#!/usr/bin/env python3
"""Compares result files with goldens whose entry lines may come in any order (a host
directory lists its entries in the order the host file system keeps them): the lines of
both are compared as sorted lists. Usage: check_sorted.py RESULT=GOLDEN ..."""
import os
import sys


def find(name):
    path = "."
    for part in name.split("/"):
        entries = {e.lower(): e for e in os.listdir(path)}
        path = os.path.join(path, entries.get(part.lower(), part))
    return path


failed = False
for pair in sys.argv[1:]:
    result, golden = pair.split("=", 1)
    with open(find(result), "rb") as f:
        got = f.read().split(b"\n")
    with open(golden, "rb") as f:
        want = f.read().split(b"\n")
    if sorted(got) != sorted(want):
        failed = True
        sys.stdout.write("%s differs from %s:\n%s\n" % (result, golden, b"\n".join(got).decode("latin-1")))
sys.exit(1 if failed else 0)
