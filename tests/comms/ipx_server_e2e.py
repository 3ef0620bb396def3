#!/usr/bin/env python3
"""The tunnelling server against Python clients.

Usage: ipx_server_e2e.py TARVIK IPXWAIT.COM

The instance runs IPXNET STARTSERVER on a free port (its own client takes slot 0) and then
IPXWAIT, which listens until a packet reaches it; the script registers clients, checks what
the server relays and what it refuses, and ends the guest with a packet to its node."""

import re
import sys
import time

import ipx_peer as peer

PEER_SOCK = 0x6001


class Client:
    def __init__(self, address="127.0.0.1"):
        self.sock = peer.udp(address)
        self.address, self.port = self.sock.getsockname()
        self.node = peer.node(self.address, self.port)

    def drain(self):
        got = []
        while True:
            data, _ = peer.receive(self.sock, 0.3)
            if data is None:
                return got
            got.append(data)

    def close(self):
        self.sock.close()


def register(client, server, source_node=bytes(6)):
    client.sock.sendto(peer.header(bytes(6), source_node), server)
    data, sender = peer.receive(client.sock, 2)
    return data, sender


def main():
    binary, program = sys.argv[1], sys.argv[2]
    checks = peer.Checks()
    port = peer.free_udp_port()
    inst = peer.Instance(binary, ["ipxnet startserver %d > S.TXT" % port, "ipxwait",
                                  "ipxnet status > ST.TXT"], files=[program])
    clients = []
    try:
        scale = peer.timeout_scale()
        if not checks.check(inst.wait_log("IPX: Connected to server.", 30 * scale), "the own client connects"):
            return checks.finish([inst])
        run(inst, port, checks, clients)
        code = inst.wait(60 * scale)
        checks.check(code == 0, "the run ends with exit code 0 (got %r)" % code)
        judge(inst, port, checks)
    finally:
        for c in clients:
            c.close()
        status = checks.finish([inst])
        inst.cleanup(keep=bool(checks.failures))
    return status


def relay_case(checks, sender, datagram, receivers, others, what):
    sender.sock.sendto(datagram, ("127.0.0.1", server_port))
    for c in receivers:
        got = c.drain()
        checks.check(got == [datagram], "%s: reaches %d once, unchanged (%d)" % (what, c.port, len(got)))
    for c in others:
        got = c.drain()
        checks.check(got == [], "%s: does not reach %d (%d)" % (what, c.port, len(got)))


server_port = 0


def run(inst, port, checks, clients):
    global server_port
    server_port = port
    server = ("127.0.0.1", port)
    own = re.search(r"IPX address is 127:0:0:1:(\d+):(\d+)", inst.log())
    own_node = bytes([127, 0, 0, 1, int(own.group(1)), int(own.group(2))])

    c1, c2, c3 = Client(), Client(), Client()
    clients += [c1, c2, c3]
    for c in (c1, c2, c3):
        data, sender = register(c, server)
        checks.check(data == peer.header(c.node, peer.node("0.0.0.0", port)) and sender == server,
                     "registration of %d is answered with its node" % c.port)

    relay_case(checks, c2, peer.packet(peer.node("255.255.255.255", 0xFFFF), c2.node, PEER_SOCK, b"BCAST"),
               [c1, c3], [c2], "a broadcast from client 2")
    relay_case(checks, c2, peer.packet(bytes([255] * 4 + [0, 0]), c2.node, PEER_SOCK, b"BCAST0"),
               [c1, c3], [c2], "a broadcast to FF FF FF FF 00 00")
    relay_case(checks, c1, peer.packet(c3.node, c1.node, PEER_SOCK, b"DIRECT"), [c3], [c1, c2],
               "a directed datagram")
    relay_case(checks, c1, peer.packet(peer.node("127.0.0.1", 9), c1.node, PEER_SOCK, b"NOBODY"), [],
               [c1, c2, c3], "a datagram for a node no slot holds")

    stranger = Client()
    clients.append(stranger)
    relay_case(checks, stranger, peer.packet(c1.node, stranger.node, PEER_SOCK, b"STRANGER"), [],
               [c1, c2, c3], "a datagram from an unregistered port")
    relay_case(checks, stranger, peer.packet(peer.node("255.255.255.255", 0xFFFF), stranger.node, PEER_SOCK,
                                             b"STRANGER"), [], [c1, c2, c3], "a broadcast from an unregistered port")
    relay_case(checks, c1, peer.packet(c3.node, c2.node, PEER_SOCK, b"SPOOF"), [], [c1, c2, c3],
               "a datagram whose source node is another client")
    relay_case(checks, c1, peer.packet(peer.node("255.255.255.255", 0xFFFF), c2.node, PEER_SOCK, b"SPOOF"), [],
               [c1, c2, c3], "a broadcast whose source node is another client")
    for i, d in enumerate(peer.hostile_datagrams(peer.packet(c3.node, c1.node, PEER_SOCK, b"HOSTILE!"))):
        c1.sock.sendto(d, server)
    got = c3.drain() + c2.drain() + c1.drain()
    checks.check(got == [], "short datagrams and bad length fields reach nobody (%d)" % len(got))

    # A reconnect naming client 1's slot from another address is a new client.
    other = Client("127.0.0.2")
    clients.append(other)
    data, sender = register(other, server, source_node=c1.node)
    checks.check(data is not None and data[10:16] == other.node,
                 "a reconnect from 127.0.0.2 is registered as a new client")
    relay_case(checks, c3, peer.packet(c1.node, c3.node, PEER_SOCK, b"STILL1"), [c1], [other],
               "client 1 keeps its slot")
    # From client 1's own address it moves the slot to the new port.
    c1b = Client()
    clients.append(c1b)
    data, sender = register(c1b, server, source_node=c1.node)
    checks.check(data is not None and data[10:16] == c1b.node, "a reconnect from slot 1's address is answered")
    relay_case(checks, c3, peer.packet(c1b.node, c3.node, PEER_SOCK, b"MOVED"), [c1b], [c1],
               "after the reconnect the slot has the new port")

    # Slots 5 to 15, then the 17th registration gets no reply.
    for i in range(11):
        c = Client()
        clients.append(c)
        data, _ = register(c, server)
        checks.check(data is not None, "registration %d is answered" % (i + 6))
    last = Client()
    clients.append(last)
    data, _ = register(last, server)
    checks.check(data is None, "the 17th registration gets no reply")

    # The guest on the own client ends with a directed packet to its node.
    c3.sock.sendto(peer.packet(own_node, c3.node, 0x6000, b"QUIT"), server)
    inst.expected_quit_source = c3.node


def judge(inst, port, checks):
    log = inst.log()
    checks.check("IPXSERVER: listening on all interfaces (0.0.0.0), UDP port %d\n" % port in log,
                 "the listening line names 0.0.0.0 and the port")
    checks.check(log.count("IPXSERVER: Connect from 127.0.0.1\n") == 4 + 11, "15 connects from 127.0.0.1 logged")
    checks.check(log.count("IPXSERVER: Connect from 127.0.0.2\n") == 1, "one connect from 127.0.0.2")
    checks.check(log.count("IPXSERVER: Reconnect from 127.0.0.1\n") == 1, "one reconnect logged")
    # Once per kind and sender: the stranger and the 17th client are two unregistered senders.
    for kind, lines in (("unregistered sender", 2), ("source node is not the sender", 1), ("short", 1),
                        ("bad length", 1), ("reconnect from another address", 1)):
        n = len(re.findall(r"IPXSERVER: dropped datagram \(%s\) from" % re.escape(kind), log))
        checks.check(n == lines, "'%s' is logged %d time(s) (%d)" % (kind, lines, n))
    result = inst.result("RESULT.BIN")
    checks.check(result[0] == 0 and result[1:7] == inst.expected_quit_source and result[7:11] == b"QUIT",
                 "the server relays to its own client (%s)" % result.hex())
    status = inst.result("ST.TXT").decode("latin-1")
    lines = [line for line in status.split("\n") if line.startswith("     127.0.0.")]
    checks.check(len(lines) == 16 and "Server status: ACTIVE\n" in status, "STATUS lists 16 connections")


if __name__ == "__main__":
    sys.exit(main())
