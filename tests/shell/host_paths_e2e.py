#!/usr/bin/env python3
"""Host paths come only from the user, headless: a guest program (HOSTMNT.COM) EXECs MOUNT,
IMGMOUNT, COMMAND.COM /C MOUNT and CONFIG -writeconf with host paths, which are refused with a
message on its output and return code 1, and IMGMOUNT of an image by its DOS name, which works.
The same kind of commands from the [autoexec] section, from -c and from a batch file the shell
runs (also through COMMAND /C typed there) still mount and write.
Usage: host_paths_e2e.py BINARY HOSTMNT.COM
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless import run_commands  # noqa: E402

CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\n[cpu]\ncycles=max\n[autoexec]\nmount f {f}\n"


def main():
    binary, guest = sys.argv[1], sys.argv[2]
    base = tempfile.mkdtemp(prefix="tarvik-hostpaths-")
    try:
        c_dir, work = os.path.join(base, "c"), os.path.join(base, "work")
        dirs = {letter: os.path.join(base, letter) for letter in "fgi"}
        for folder in [c_dir, work] + list(dirs.values()):
            os.makedirs(folder)
        shutil.copy(guest, os.path.join(c_dir, "HOSTMNT.COM"))
        for name in ("FD.IMG", "HOST.IMG"):
            image = os.path.join(c_dir, name)
            subprocess.run(["mkfs.fat", "-C", "-F", "12", image, "1440"], check=True,
                           stdout=subprocess.DEVNULL)
        with open(os.path.join(c_dir, "USER.BAT"), "w", newline="\r\n") as batch:
            batch.write("imgmount h %s -t floppy\ncommand /c mount i %s\n"
                        % (os.path.join(c_dir, "HOST.IMG"), dirs["i"]))
        with open(os.path.join(work, "run.conf"), "w") as conf:
            conf.write(CONFIG.format(f=dirs["f"]))
        commands = ["mount c " + c_dir, "c:", "hostmnt %s > out.txt" % os.path.join(c_dir, "HOST.IMG"),
                    "mount g " + dirs["g"], "call user.bat", "config -writeconf ok.conf",
                    "mount > drives.txt", "exit"]
        run = run_commands(binary, commands, work, base)
        failures = []
        if run.returncode != 0:
            failures.append("exit code %d" % run.returncode)

        def text(name):
            path = os.path.join(c_dir, name)
            return open(path, "rb").read().decode("latin-1") if os.path.exists(path) else "<missing>"

        # Return code and drive E: after each run: MOUNT, IMGMOUNT by host path, COMMAND /C
        # MOUNT (the shell's own code is 0), CONFIG -writeconf, IMGMOUNT by DOS name, -u.
        if text("HOSTRES.TXT") != "1N1N0N1N0Y0N":
            failures.append("guest results %r" % text("HOSTRES.TXT"))
        refusals = text("OUT.TXT").count("Refused:")
        if refusals != 4:
            failures.append("%d refusals in the guest's output: %r" % (refusals, text("OUT.TXT")))
        if os.path.exists(os.path.join(work, "esc.con")):
            failures.append("the guest wrote esc.con")
        if not os.path.exists(os.path.join(work, "ok.conf")):
            failures.append("config -writeconf from -c wrote nothing")
        drives = text("DRIVES.TXT")
        for letter in "CFGHI":
            if "Drive %s is mounted" % letter not in drives:
                failures.append("drive %s missing: %r" % (letter, drives))
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
