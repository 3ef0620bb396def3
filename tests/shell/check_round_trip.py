#!/usr/bin/env python3
"""Run in c/ after a run that wrote ../work/c1.conf and ../work/l1.txt with CONFIG: starts the
binary again on those files and has it write them once more; both pairs must be equal."""
import os
import subprocess
import sys

binary = sys.argv[1]
work = os.path.abspath(os.path.join("..", "work"))
env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
env.update(HOME=os.path.abspath(os.path.join("..", "home")), SDL_VIDEODRIVER="dummy",
           SDL_AUDIODRIVER="dummy")
subprocess.run([binary, "-noconsole", "-conf", "c1.conf", "-lang", "l1.txt",
                "-c", "config -writeconf c2.conf", "-c", "config -writelang l2.txt", "-c", "exit"],
               cwd=work, env=env, stdin=subprocess.DEVNULL, timeout=60, check=True)
failures = []
for first, second in (("c1.conf", "c2.conf"), ("l1.txt", "l2.txt")):
    with open(os.path.join(work, first), "rb") as a, open(os.path.join(work, second), "rb") as b:
        if a.read() != b.read():
            failures.append("%s and %s differ" % (first, second))
if failures:
    print("\n".join(failures))
    sys.exit(1)
