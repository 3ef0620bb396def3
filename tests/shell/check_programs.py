#!/usr/bin/env python3
"""Run in c/ after the programs run: MEM left the link state and strategy as they were and
showed the probe's extended and expanded figures; LOADFIX -32 ran the program 800h paragraphs
below LOADFIX -64; MEM showed 64 KB less while LOADFIX kept its block and no change after a
refused size; CONFIG's change reached the written file; INTRO ran through all its pages."""
import re
import sys


def read(name):
    with open(name, "rb") as f:
        return f.read().decode("latin-1")


failures = []
before, after = read("MS1.TXT").split(), read("MS2.TXT").split()
if before != after or len(before) != 4 or before[:2] != ["0001", "0081"]:
    failures.append("memory state changed: %s / %s" % (before, after))
mem = read("M.TXT")
if before and before[2] != "FFFF" and "%10d Kb free extended memory\n" % int(before[2], 16) not in mem:
    failures.append("extended figure differs from the probe's %s" % before[2])
if before and before[3] != "FFFF" and "%10d Kb free expanded memory\n" % (int(before[3], 16) * 16) not in mem:
    failures.append("expanded figure differs from the probe's %s" % before[3])


def conventional(text):
    found = re.search(r"(\d+) Kb free conventional memory", text)
    return int(found.group(1)) if found else None


# 64 KB and the block's control paragraph.
if conventional(mem) - conventional(read("MK.TXT")) not in (64, 65):
    failures.append("MEM with LOADFIX's block: %s" % read("MK.TXT"))
if read("MBIG.TXT") != mem:
    failures.append("MEM after the refused size differs")
lf32, lf64 = read("LF32.TXT").splitlines(), read("LF64.TXT").splitlines()
if lf32[0] != "32 kb allocated." or lf32[2] != "32 kb freed." or lf64[2] != "64 kb freed.":
    failures.append("LOADFIX messages: %s %s" % (lf32, lf64))
elif int(lf64[1], 16) - int(lf32[1], 16) != 0x800:
    failures.append("PSP segments %s %s" % (lf32[1], lf64[1]))
conf = read("../work/out.conf")
section = conf.find("[sblaster]")
if section < 0 or not re.search(r"^irq=5$", conf[section:conf.find("[", section + 1)], re.M):
    failures.append("out.conf lacks irq=5 under [sblaster]")
if not read("ALL.TXT").endswith("Unlock speed (turbo button).\n"):
    failures.append("INTRO did not reach its last page")
if failures:
    print("\n".join(failures))
    sys.exit(1)
