#!/usr/bin/env python3
"""Two emulator instances joined through IPXNET: A runs the tunnelling server on a free port,
B connects to it, pings, and both exchange 200 directed and broadcast packets.

Usage: ipx_pair_e2e.py TARVIK IPXPAIR.COM"""

import re
import sys

import ipx_peer as peer


def main():
    binary, program = sys.argv[1], sys.argv[2]
    checks = peer.Checks()
    scale = peer.timeout_scale()
    port = peer.free_udp_port()
    a = peer.Instance(binary, ["ipxnet startserver %d > S.TXT" % port, "ipxpair a", "ipxnet status > ST.TXT"],
                      files=[program])
    b = None
    try:
        if not checks.check(a.wait_log("IPX: Connected to server.", 30 * scale), "A's own client connects"):
            return checks.finish([a])
        b = peer.Instance(binary, ["ipxnet connect 127.0.0.1 %d > C.TXT" % port, "ipxnet ping > PING.TXT",
                                   "ipxpair b"], files=[program])
        code_b = b.wait(120 * scale)
        code_a = a.wait(60 * scale)
        checks.check((code_a, code_b) == (0, 0), "both runs end with exit code 0 (%r, %r)" % (code_a, code_b))
        judge(a, b, port, checks)
    finally:
        status = checks.finish([a] + ([b] if b else []))
        for inst in (a, b):
            if inst:
                inst.cleanup(keep=bool(checks.failures))
    return status


def judge(a, b, port, checks):
    checks.check(a.result("S.TXT") == b"IPX Tunneling utility for Tarvik\n\nIPX Tunneling Server started\n",
                 "STARTSERVER reports the start")
    checks.check(b.result("C.TXT").endswith(b"IPX Tunneling Client connected to server at 127.0.0.1.\n"),
                 "CONNECT reports the connection")
    own_a = re.search(r"IPX address is 127:0:0:1:(\d+):(\d+)", a.log())
    a_port = int(own_a.group(1)) * 256 + int(own_a.group(2))
    ping = b.result("PING.TXT").decode("latin-1")
    checks.check(ping.startswith("IPX Tunneling utility for Tarvik\n\nSending broadcast ping:\n\n")
                 and re.search(r"^Response from 127\.0\.0\.1, port %d time=\d+ms$" % a_port, ping, re.M),
                 "PING on B gets A's answer (%r)" % ping)
    status = a.result("ST.TXT").decode("latin-1")
    lines = re.findall(r"^     127\.0\.0\.1 from port \d+$", status, re.M)
    checks.check("Server status: ACTIVE\n" in status and "CONNECTED -- Server at 127.0.0.1 port %d\n" % port
                 in status and len(lines) == 2, "STATUS on A lists two connections (%r)" % status)
    for name, inst in (("A", a), ("B", b)):
        counts = inst.result("RESULT.BIN")
        wrong = [i for i, n in enumerate(counts) if n != 1]
        checks.check(len(counts) == 200 and not wrong,
                     "%s saw each of the 200 packets exactly once (wrong: %r)" % (name, wrong[:20]))


if __name__ == "__main__":
    sys.exit(main())
