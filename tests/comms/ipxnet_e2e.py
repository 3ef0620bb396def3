#!/usr/bin/env python3
"""IPXNET's guest-visible texts against golden files written from its tables, and the IPX
module's set-up and teardown seen from the guest.

Usage: ipxnet_e2e.py TARVIK IPXSNAP.COM GOLDEN_DIR"""

import os
import sys

import ipx_peer as peer

# (command, result file, golden file)
TEXTS = [
    ("ipxnet", "NOWORD.TXT", "noword.txt"),
    ("ipxnet help", "HELP.TXT", "help.txt"),
    ("ipxnet HELP connect", "HCONN.TXT", "help_connect.txt"),
    ("ipxnet help Disconnect", "HDISC.TXT", "help_disconnect.txt"),
    ("ipxnet help startserver", "HSTART.TXT", "help_startserver.txt"),
    ("ipxnet help stopserver", "HSTOP.TXT", "help_stopserver.txt"),
    ("ipxnet help ping", "HPING.TXT", "help_ping.txt"),
    ("ipxnet help status", "HSTATUS.TXT", "help_status.txt"),
    ("ipxnet help foo", "HFOO.TXT", "banner.txt"),
    ("ipxnet FOO", "FOO.TXT", "banner.txt"),
    ("ipxnet stopserver", "STOPNR.TXT", "stop_not_running.txt"),
    ("ipxnet startserver abc", "SSABC.TXT", "start_failed.txt"),
    ("ipxnet startserver 70000", "SSBIG.TXT", "start_failed.txt"),
    ("ipxnet Connect", "CNOADDR.TXT", "connect_no_address.txt"),
    ("ipxnet connect 127.0.0.1 70000", "CBIG.TXT", "connect_failed.txt"),
    ("ipxnet connect 127.0.0.1 -5", "CNEG.TXT", "connect_failed.txt"),
    ("ipxnet disconnect", "DISCNO.TXT", "not_connected.txt"),
    ("ipxnet ping", "PINGNO.TXT", "not_connected.txt"),
    ("ipxnet status", "STATNO.TXT", "status_idle.txt"),
    ("ipxnet startserver @PORT@", "SS.TXT", "started.txt"),
    ("ipxnet startserver @PORT@", "SSAGAIN.TXT", "already_started.txt"),
    ("ipxnet connect 127.0.0.1 @PORT@", "CAGAIN.TXT", "already_connected.txt"),
    ("ipxnet stopserver", "STOP.TXT", "stopped.txt"),
]


def texts(binary, golden, checks, scale):
    port = peer.free_udp_port()
    commands = ["%s > %s" % (c.replace("@PORT@", str(port)), f) for c, f, _ in TEXTS]
    inst = peer.Instance(binary, commands)
    code = inst.wait(90 * scale)
    checks.check(code == 0, "the IPXNET run ends with exit code 0 (%r)" % code)
    for command, result, name in TEXTS:
        with open(os.path.join(golden, name), "rb") as f:
            want = f.read()
        try:
            got = inst.result(result)
        except FileNotFoundError:
            got = None
        checks.check(got == want, "%s prints %s (got %r)" % (command, name, got))
    log = inst.log()
    checks.check("IPXSERVER: port 0 is outside 1-65535" in log and "IPXSERVER: port 70000 is outside 1-65535" in log
                 and "IPX: Server port 70000 is outside 1-65535" in log, "bad ports are logged")
    return inst


def snap(inst, name):
    """A snapshot of IPXSNAP. DOS's per-process vectors 22h-24h are left out: they name the
    program's own segment, which differs between runs."""
    data = inst.result(name)
    ivt = data[:0x22 * 4] + bytes(12) + data[0x25 * 4:1024]
    return {"ivt": ivt, "a1": data[1024], "al": data[1025], "esdi": data[1026:1030],
            "ax7a": int.from_bytes(data[1030:1032], "little")}


def teardown(binary, program, checks, scale):
    insts = []
    # The vector table and mask of a machine that never had the driver.
    base = peer.Instance(binary, ["ipxsnap BASE.BIN"], files=[program], conf_lines=["ipx=false"])
    insts.append(base)
    # The network library fails: the driver starts inactive and its teardown touches nothing.
    failed = peer.Instance(binary, ["ipxsnap A.BIN", "config -set ipx ipx=false", "ipxsnap B.BIN",
                                    "dir z:\\ > DIRZ.TXT"], files=[program],
                           env={"TARVIK_TEST_IPX_NETFAIL": "1"})
    insts.append(failed)
    # True, false, true, false, true: one IPXNET.COM and a working INT 7Ah.
    toggled = peer.Instance(binary, ["config -set ipx ipx=false", "ipxsnap F.BIN", "config -set ipx ipx=true",
                                     "ipxsnap T.BIN", "config -set ipx ipx=false", "config -set ipx ipx=true",
                                     "ipxsnap T2.BIN", "dir z:\\ > DIRZ.TXT", "ipxnet status > ST.TXT"],
                            files=[program])
    insts.append(toggled)
    for inst in insts:
        code = inst.wait(90 * scale)
        checks.check(code == 0, "the run in %s ends with exit code 0 (%r)" % (inst.root, code))
    b = snap(base, "BASE.BIN")
    checks.check(b["al"] != 0xFF, "without the driver INT 2Fh AX=7A00h is not answered")
    one, two = snap(failed, "A.BIN"), snap(failed, "B.BIN")
    checks.check("SDLNet_Init failed: " in failed.log(), "the failed start is logged")
    checks.check(one["al"] != 0xFF and one["ivt"] == b["ivt"] and one["a1"] == b["a1"],
                 "an inactive driver installs nothing")
    checks.check(two == one, "its teardown leaves the vector table, port A1h and INT 2Fh as they were")
    dirz = failed.result("DIRZ.TXT")
    checks.check(b"IPXNET" not in dirz and b"CONFIG" in dirz, "no IPXNET.COM on Z:")
    f, t, t2 = snap(toggled, "F.BIN"), snap(toggled, "T.BIN"), snap(toggled, "T2.BIN")
    checks.check(f["ivt"] == b["ivt"] and f["a1"] == b["a1"] and f["al"] != 0xFF,
                 "switched off, the machine is as one that never had the driver")
    for name, s in (("T", t), ("T2", t2)):
        checks.check(s["al"] == 0xFF and s["ax7a"] == 1424 and s["esdi"][:2] == b"\x00\xf1",
                     "%s: switched on again, INT 2Fh and INT 7Ah answer" % name)
        checks.check(s["a1"] & 0x08 == 0, "%s: IRQ 11 is unmasked" % name)
    checks.check(t == t2, "each switch on gives the same driver")
    dirz = toggled.result("DIRZ.TXT")
    checks.check(dirz.count(b"IPXNET   COM") == 1, "one IPXNET.COM on Z: (%r)" % dirz)
    checks.check(b"Server status: INACTIVE" in toggled.result("ST.TXT"), "IPXNET runs after the switches")
    return insts


def main():
    binary, program, golden = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = peer.Checks()
    scale = peer.timeout_scale()
    insts = []
    try:
        insts.append(texts(binary, golden, checks, scale))
        insts += teardown(binary, program, checks, scale)
    finally:
        status = checks.finish(insts)
        for inst in insts:
            inst.cleanup(keep=bool(checks.failures))
    return status


if __name__ == "__main__":
    sys.exit(main())
