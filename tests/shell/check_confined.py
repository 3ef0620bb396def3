#!/usr/bin/env python3
"""Run in c/ after the confinement run: each refused CONFIG output printed the file error and
left no file behind; the accepted ones were written into the working directory only."""
import os
import sys

work = os.path.join("..", "work")
failures = []
for name, target in (("E1.TXT", "../x.conf"), ("E3.TXT", "sub/x.conf"), ("E4.TXT", ".hidden"),
                     ("E5.TXT", "../work")):
    with open(name, "rb") as f:
        text = f.read()
    if text != b"Can't open file " + target.encode() + b"\n":
        failures.append("%s: %r" % (name, text))
with open("E2.TXT", "rb") as f:
    if not (f.read().startswith(b"Can't open file ")):
        failures.append("E2.TXT: no file error")
with open("OK.TXT", "rb") as f:
    if f.read() != b"":
        failures.append("OK.TXT not empty")
# Nothing new outside the working directory.
run_dir = os.path.abspath("..")
for root, dirs, files in os.walk(run_dir):
    for name in files + dirs:
        path = os.path.join(root, name)
        if root != os.path.abspath(work) and name.lower() in ("x.conf", ".hidden", "abs.conf", "out.conf"):
            failures.append("created outside: " + path)
for name in ("out.conf", "abs.conf"):
    if not os.path.isfile(os.path.join(work, name)):
        failures.append("missing " + name)
if failures:
    print("\n".join(failures))
    sys.exit(1)
