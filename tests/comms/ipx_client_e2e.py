#!/usr/bin/env python3
"""The tunnel client and the IPX driver against a fake tunnelling server on 127.0.0.1.

Usage: ipx_client_e2e.py TARVIK IPXCLNT.COM

IPXNET CONNECT runs twice: the first time the fake server answers only from a foreign port,
so the connection times out; the second time the foreign answer comes first and the real one
after it. The guest program then checks the driver's functions and reports what arrived;
the script plays the server side and sends the hostile datagrams."""

import os
import random
import struct
import sys
import time

import ipx_peer as peer

SOCK = 0x6000


def main():
    binary, program = sys.argv[1], sys.argv[2]
    checks = peer.Checks()
    server = peer.udp()
    foreign = peer.udp()
    port = server.getsockname()[1]
    inst = peer.Instance(binary, ["ipxnet connect 127.0.0.1 %d > C1.TXT" % port,
                                  "ipxnet connect 127.0.0.1 %d > C2.TXT" % port, "ipxclnt"],
                         files=[program])
    scale = peer.timeout_scale()
    try:
        state = run(inst, server, foreign, port, checks, scale)
        code = inst.wait(60 * scale)
        checks.check(code == 0, "the run ends with exit code 0 (got %r)" % code)
        judge(inst, checks, server, foreign)
        judge_seen(checks, state)
    finally:
        status = checks.finish([inst])
        inst.cleanup(keep=bool(checks.failures))
    return status


def expect_request(server, checks, scale, what):
    data, sender = peer.receive(server, 30 * scale)
    if not checks.check(data is not None, "%s: a registration request arrives" % what):
        raise SystemExit(checks.finish())
    want = bytes.fromhex("FFFF001E0000") + bytes(10) + b"\x00\x02" + bytes(10) + b"\x00\x02"
    checks.check(data == want, "%s: the request is the exact 30 bytes (got %s)" % (what, data.hex()))
    return sender


def run(inst, server, foreign, port, checks, scale):
    # First connect: only a foreign port answers, the attempt times out.
    client = expect_request(server, checks, scale, "first connect")
    reply = peer.header(peer.node(*client), peer.node("0.0.0.0", port))
    foreign.sendto(reply, client)
    # Second connect: the foreign answer first, then the server's own.
    client = expect_request(server, checks, scale, "second connect")
    state = {"node": peer.node(*client), "client": client, "seen": []}
    reply = peer.header(state["node"], peer.node("0.0.0.0", port))
    foreign.sendto(reply, client)
    time.sleep(0.05)
    server.sendto(reply, client)
    deadline = time.time() + 60 * scale
    while time.time() < deadline:
        data, sender = peer.receive(server, 1)
        if data is None:
            if inst.process.poll() is not None:
                return state
            continue
        state["seen"].append(data)
        payload = data[30:]
        if payload.startswith(b"RDR1"):
            phase_one(server, foreign, state)
        elif payload.startswith(b"RDR2"):
            phase_two(server, state)
        elif payload.startswith(b"RDR3"):
            phase_fuzz(server, foreign, state)
            return state
    return state


def good(state, payload, src=peer.node("127.0.0.9", 1234)):
    return peer.packet(state["node"], src, SOCK, payload)


def phase_one(server, foreign, state):
    client = state["client"]
    valid = good(state, b"VALID1" + bytes(10))
    bad = peer.hostile_datagrams(good(state, b"HOSTILE!" + bytes(8)))
    for d in bad:
        server.sendto(d, client)
    foreign.sendto(good(state, b"FOREIGN" + bytes(9)), client)
    server.sendto(valid, client)
    for d in bad:
        server.sendto(d, client)
    foreign.sendto(good(state, b"FOREIGN" + bytes(9)), client)


def phase_two(server, state):
    server.sendto(good(state, b"LONG" * 17 + b"XX"), state["client"])
    time.sleep(0.05)
    server.sendto(good(state, b"FIT!" + bytes(6), src=peer.node("127.0.0.7", 777)), state["client"])


def phase_fuzz(server, foreign, state):
    rng = random.Random(44)
    client = state["client"]
    for i in range(3000):
        size = rng.randrange(0, 1500)
        foreign.sendto(bytes(rng.randrange(256) for _ in range(size)), client)
        if i % 200 == 0:
            time.sleep(0.01)
    for i in range(600):
        size = rng.randrange(0, 60)
        data = bytearray(rng.randrange(256) for _ in range(size))
        if size >= 4:
            data[2:4] = struct.pack(">H", rng.choice([0, 29, size + 1, 0xFFFF]))
        server.sendto(bytes(data), client)
    time.sleep(0.5)
    server.sendto(good(state, b"GO!!" + bytes(6)), client)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def byte(self):
        return self.take(1)[0] if self.at < len(self.data) else None

    def word(self):
        part = self.take(2)
        return struct.unpack("<H", part)[0] if len(part) == 2 else None


def judge(inst, checks, server, foreign):
    log = inst.log()
    server_port = server.getsockname()[1]
    foreign_port = foreign.getsockname()[1]
    c1 = inst.result("C1.TXT")
    checks.check(c1.endswith(b"IPX Tunneling Client failed to connect to server at 127.0.0.1.\n"),
                 "the first connect fails (%r)" % c1)
    checks.check("Timeout connecting to server at 127.0.0.1" in log, "the time-out is logged")
    c2 = inst.result("C2.TXT")
    checks.check(c2.endswith(b"IPX Tunneling Client connected to server at 127.0.0.1.\n"),
                 "the second connect succeeds (%r)" % c2)
    checks.check("IPX: Connected to server.  IPX address is 127:0:0:1:" in log, "the connect line is logged")
    try:
        r = Reader(inst.result("RESULT.BIN"))
    except FileNotFoundError:
        checks.check(False, "the guest wrote RESULT.BIN")
        return
    checks.check(r.byte() == 0xFF, "INT 2Fh AX=7A00h gives AL = FFh")
    seg, off = r.word(), r.word()
    checks.check(seg == 0xF100 and off % 32 == 0, "ES:DI is a callback stub (%04x:%04x)" % (seg, off))
    checks.check((r.word(), r.word()) == (1424, 0), "the far-call entry gives the maximum packet size")
    checks.check(r.byte() == 0, "no SPX")
    address = r.take(10)
    node = address[4:]
    checks.check(address[:4] == bytes(4) and node[:4] == bytes([127, 0, 0, 1]),
                 "the internetwork address is network 0 and the node the server gave (%s)" % address.hex())
    dyn = [(r.byte(), r.word()) for _ in range(3)]
    checks.check(dyn == [(0, 0x0240), (0, 0x0340), (0, 0x0240)], "dynamic sockets 4002h, 4003h, 4002h (%r)" % dyn)
    checks.check(r.byte() == 0x77, "closing a socket that is not open leaves AL")
    again, last, full = r.byte(), r.byte(), r.byte()
    checks.check((again, last, full) == (0xFF, 0, 0xFE), "open again FFh, the 150th 00h, the 151st FEh (%r)"
                 % ((again, last, full),))
    kept = [r.byte() for _ in range(7)]
    checks.check(kept == [1] * 7, "unhandled functions change no register (%r)" % kept)
    for bx in ("   5", "   7", "   c", "  11", "  1b", "1234"):
        count = log.count("Unhandled IPX function: %s\n" % bx)
        checks.check(count == 1, "BX=%s is logged once (%d)" % (bx.strip(), count))
    closed = (r.byte(), r.byte(), r.byte())
    checks.check(closed == (0xFF, 0, 0xFF), "a listen on a closed socket: AL FFh, in-use 0, FFh (%r)" % (closed,))
    target, cx, al = r.take(6), r.word(), r.byte()
    checks.check((target, cx, al) == (bytes.fromhex("112233445566"), 1, 0), "get local target")
    small = (r.byte(), r.byte(), r.byte(), r.byte(), r.byte())
    checks.check(small == (0, 0, 0xFD, 1, 0xFD),
                 "a 20-byte first fragment and no fragment give FDh, the bytes after it unchanged (%r)" % (small,))
    checks.check((r.byte(), r.byte()) == (0, 0xFE), "1425 bytes give FEh")
    checks.check((r.byte(), r.byte()) == (0, 0), "1424 bytes are sent")
    checks.check(r.take(10) == address, "the source network and node are written into the first fragment")
    checks.check("IPX: Packet size to be sent greater than 1424 bytes." in log, "the oversize line is logged")
    local = (r.byte(), r.byte(), r.take(6), r.byte())
    checks.check(local == (0, 0, node, 0), "a send to the own node reaches the own listener (%r)" % (local,))
    checks.check((r.byte(), r.byte()) == (0, 0), "a broadcast is delivered locally and sent")
    before = r.word()
    log_entries = [r.word() for _ in range(4)]
    expected = [r.word() for _ in range(4)]
    after = r.word()
    checks.check(log_entries == [expected[0], expected[1], expected[2], expected[3]] and after == before + 4,
                 "four ESRs in completion order in one interrupt (%r, %r, %r->%r)"
                 % (log_entries, expected, before, after))
    isr = (r.byte(), r.byte())
    checks.check(isr == (0, 0), "both controllers have no line in service after the ESRs (%r)" % (isr,))
    got = (r.byte(), r.byte(), r.take(6), r.take(6), r.byte(), r.word())
    checks.check(got == (0, 0, peer.node("127.0.0.9", 1234), b"VALID1", 0xFE, 1),
                 "only the good datagram completes the first listener, its ESR runs once (%r)" % (got,))
    checks.check((r.byte(), r.byte()) == (0, 0xFF), "cancel finds the listener once")
    fits = (r.byte(), r.byte(), r.take(6), r.take(4))
    checks.check(fits == (0xFD, 0, peer.node("127.0.0.7", 777), b"FIT!"),
                 "a packet longer than the fragments gives FDh, an exact fit 00h (%r)" % (fits,))
    checks.check((r.byte(), r.take(4)) == (0, b"GO!!"), "after the random datagrams the good one arrives")
    for kind, port in (("short", server_port), ("bad length", server_port), ("not from the server", foreign_port)):
        line = "IPX: dropped datagram (%s) from 127.0.0.1 port %d" % (kind, port)
        checks.check(log.count(line) == 1, "'%s' is logged once (%d)" % (line, log.count(line)))


def judge_seen(checks, state):
    """What the server received: the 1424-byte packet and the broadcast, never a local one."""
    seen, node = state["seen"], state["node"]
    big = [d for d in seen if len(d) == 1424]
    if checks.check(len(big) == 1, "the 1424-byte packet arrives once (%d)" % len(big)):
        d = big[0]
        checks.check(d[0:4] == bytes.fromhex("FFFF0590") and d[22:28] == node and d[28:30] == b"\x60\x00"
                     and d[30:33] == b"BIG", "it carries checksum FFFFh, its length, the node and socket")
    broadcasts = [d for d in seen if d[10:16] == b"\xff" * 6 and d[30:40] == b"LOCALDATA!"]
    checks.check(len(broadcasts) == 1 and broadcasts[0][2:4] == b"\x00\x28",
                 "the broadcast is transmitted once (%d)" % len(broadcasts))
    local = [d for d in seen if d[10:16] == node]
    checks.check(not local, "a packet for the own node is never transmitted (%d)" % len(local))
    sizes = [len(d) for d in seen]
    checks.check(all(n != 1425 for n in sizes) and not any(len(d) < 30 for d in seen),
                 "the refused and malformed sends are not transmitted (%r)" % sizes)


if __name__ == "__main__":
    sys.exit(main())
