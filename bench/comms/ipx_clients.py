#!/usr/bin/env python3
"""Four tunnel clients on 127.0.0.1 that register with the server on PORT and send 35
packets a second each, every one addressed to the next client; prints the relay latency
(median and 99th percentile) and the loss.

Usage: ipx_clients.py PORT [SECONDS]"""

import select
import socket
import struct
import sys
import time

CLIENTS = 4
RATE = 35


def header(dest, src, length, socket_no=0x6000):
    return (struct.pack(">HHBB", 0xFFFF, length, 0, 0) + bytes(4) + dest + struct.pack(">H", socket_no)
            + bytes(4) + src + struct.pack(">H", socket_no))


def main():
    port = int(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    server = ("127.0.0.1", port)
    socks, nodes = [], []
    for _ in range(CLIENTS):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.sendto(header(bytes(6), bytes(6), 30, 2), server)
        s.settimeout(5)
        reply, _ = s.recvfrom(1500)
        nodes.append(reply[10:16])
        s.setblocking(False)
        socks.append(s)
    latencies, sent = [], 0
    start = time.monotonic()
    next_send = [start + i / (RATE * CLIENTS) for i in range(CLIENTS)]
    end = start + seconds
    while True:
        now = time.monotonic()
        if now >= end + 1.0:
            break
        for i, s in enumerate(socks):
            if now < end and now >= next_send[i]:
                dest = nodes[(i + 1) % CLIENTS]
                payload = struct.pack(">Id", sent, time.monotonic())
                s.sendto(header(dest, nodes[i], 30 + len(payload)) + payload, server)
                sent += 1
                next_send[i] += 1.0 / RATE
        wait = max(0.0, min(next_send) - time.monotonic()) if now < end else 0.05
        ready, _, _ = select.select(socks, [], [], min(wait, 0.05))
        for s in ready:
            while True:
                try:
                    data = s.recv(1500)
                except BlockingIOError:
                    break
                if len(data) >= 42:
                    _, stamp = struct.unpack(">Id", data[30:42])
                    latencies.append((time.monotonic() - stamp) * 1000.0)
    latencies.sort()
    received = len(latencies)
    def pick(q):
        return latencies[min(len(latencies) - 1, int(q * len(latencies)))] if latencies else float("nan")
    print("relay: %d clients x %d packets/s for %.0f s: %d sent, %d relayed, loss %.2f%%"
          % (CLIENTS, RATE, seconds, sent, received, 100.0 * (sent - received) / max(sent, 1)))
    print("relay latency: median %.2f ms, 99th percentile %.2f ms" % (pick(0.5), pick(0.99)))


if __name__ == "__main__":
    main()
