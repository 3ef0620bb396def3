#!/usr/bin/env python3
"""The modem of the real binary, driven by a scripted terminal guest (com_modem.asm),
against peers in this script on free loopback ports.

usage: modem_e2e.py BINARY COMMODEM.COM

1. ATDT to an echo server: CONNECT 57600 and echoed data; after a second of quiet "+++"
   gives OK and no '+' reaches the line, a lone '+' followed by 'a' arrives as "+a"; ATO
   resumes, ATH gives NO CARRIER.
2. Telnet mode (ATNET1): a guest FFh reaches the peer as FF FF, and the peer's DO 1 is
   answered WONT 1 straight away (not through the guest's data).
3. Incoming calls on listenport: refused while DTR is off; with DTR on RING every 3000 ms
   of emulated time, ATA gives CONNECT, the caller's address is logged, data flows.
4. Dialling a listener whose backlog is full: the machine keeps running (BIOS ticks go on)
   and NO CARRIER follows after the 10 s connect limit."""

import os
import shutil
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from comms_runs import expect, finish, free_port, log_of, make_run, run_scenarios, start, stop  # noqa: E402


def run_script(binary, guest, root, name, serial, script, timeout=90):
    run = make_run(root, name, [serial])
    shutil.copy(guest, os.path.join(run, "c", "COMMODEM.COM"))
    with open(os.path.join(run, "c", "MODEM.TXT"), "w") as f:
        f.write("\n".join(script) + "\n")
    process = start(binary, run, ["mount c " + os.path.join(run, "c"), "c:", "commodem", "exit"])
    return run, process


def results(run):
    with open(os.path.join(run, "c", "MODEMRX.BIN"), "rb") as f:
        received = f.read()
    with open(os.path.join(run, "c", "MODEMT.BIN"), "rb") as f:
        notes = f.read()
    return received, [v[0] for v in struct.iter_unpack("<H", notes)]


def in_order(data, parts):
    position = 0
    for part in parts:
        found = data.find(part, position)
        if found < 0:
            return False
        position = found + len(part)
    return True


class Peer(threading.Thread):
    """Accepts one call on a free port, records what arrives, and runs `behaviour`."""

    def __init__(self, behaviour):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(60)
        self.port = self.server.getsockname()[1]
        self.behaviour = behaviour
        self.received = b""

    def run(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        conn.settimeout(0.1)
        self.behaviour(self, conn)
        conn.close()

    def pump(self, conn, seconds, echo=False):
        end = time.time() + seconds
        while time.time() < end:
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                return
            self.received += chunk
            if echo:
                conn.sendall(chunk)


def echo_run(binary, guest, root):
    peer = Peer(lambda self, conn: self.pump(conn, 60, echo=True))
    peer.start()
    script = ["M3", "SATDT127.0.0.1:%d~" % peer.port, "UCONNECT 57600~", "W10", "Shello", "Uhello",
              "W30", "S+++", "UOK~", "SATO~", "W30", "S+", "Sa", "U+a", "W30", "S+++", "UOK~",
              "SATH~", "UNO CARRIER~", "W5"]
    run, process = run_script(binary, guest, root, "echo", "serial1=modem listenport:0", script)
    try:
        finish(process, 90)
    finally:
        stop(process)
    received, _ = results(run)
    expect(in_order(received, [b"CONNECT 57600", b"hello", b"OK", b"+a", b"OK", b"NO CARRIER"]),
           "the terminal saw %r" % received)
    peer.join(5)
    expect(peer.received == b"hello+a", "the echo server got %r" % peer.received)
    expect("Connecting to host 127.0.0.1 port %d" % peer.port in log_of(run), log_of(run))


def telnet_run(binary, guest, root):
    def behaviour(self, conn):
        conn.sendall(b"\xff\xfd\x01" + b"x")
        self.pump(conn, 30)

    peer = Peer(behaviour)
    peer.start()
    script = ["M3", "SATNET1~", "UOK~", "SATDT127.0.0.1:%d~" % peer.port, "UCONNECT 57600~", "Ux", "XFF",
              "Sz", "W20"]
    run, process = run_script(binary, guest, root, "telnet", "serial1=modem listenport:0", script)
    try:
        finish(process, 90)
    finally:
        stop(process)
    peer.join(35)
    received, _ = results(run)
    expect(received.endswith(b"x"), "the terminal saw %r" % received)
    expect(peer.received == b"\xff\xfc\x01\xff\xffz", "the telnet peer got %s" % peer.received.hex())


def incoming_run(binary, guest, root):
    port = free_port()
    # DTR off for a while (calls refused), then on: three RINGs, then ATA.
    script = ["M0", "W90", "M3", "URING~", "T", "W2", "URING~", "T", "W2", "URING~", "T", "W2", "SATA~", "UCONNECT 57600~",
              "Shi", "Uyo", "W5"]
    run, process = run_script(binary, guest, root, "incoming", "serial1=modem listenport:%d" % port, script)
    try:
        deadline = time.time() + 30
        while "listening on all interfaces (0.0.0.0), TCP port %d" % port not in log_of(run):
            expect(time.time() < deadline, "no listening line:\n" + log_of(run))
            time.sleep(0.1)
        refused = 0
        call = None
        while call is None and time.time() < deadline + 30:
            attempt = socket.create_connection(("127.0.0.1", port), timeout=5)
            attempt.settimeout(1.0)
            first = b""
            try:
                first = attempt.recv(1)
                closed = first == b""
            except socket.timeout:
                closed = False
            if closed:
                refused += 1
                attempt.close()
                time.sleep(0.2)
            else:
                call = attempt
        expect(refused >= 1, "no call was refused while DTR was off")
        expect(call is not None, "no call was taken")
        call.settimeout(30)
        got = first
        while b"hi" not in got:
            chunk = call.recv(100)
            expect(chunk, "the call ended early")
            got += chunk
        call.sendall(b"yo")
        finish(process, 90)
        call.close()
    finally:
        stop(process)
    received, notes = results(run)
    expect(in_order(received, [b"RING", b"RING", b"RING", b"CONNECT 57600", b"yo"]), "terminal saw %r" % received)
    # 3000 ms between RINGs is 54.6 BIOS ticks.
    expect(len(notes) == 3 and all(52 <= b - a <= 57 for a, b in zip(notes, notes[1:])), "RING ticks %s" % notes)
    expect("Serial1: incoming call from 127.0.0.1" in log_of(run), log_of(run))


def backlog_run(binary, guest, root):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(0)
    port = server.getsockname()[1]
    fillers = []
    for _ in range(8):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(s)
    script = ["M3", "T", "SATDT127.0.0.1:%d~" % port, "UNO CARRIER~", "T"]
    run, process = run_script(binary, guest, root, "backlog", "serial1=modem listenport:0", script)
    try:
        finish(process, 90)
    finally:
        stop(process)
        for s in fillers:
            s.close()
        server.close()
    received, notes = results(run)
    expect(b"NO CARRIER" in received, "terminal saw %r" % received)
    # The machine ran on: the BIOS counted at least 8 s of ticks during the dial.
    expect(len(notes) == 2 and notes[1] - notes[0] >= 145, "ticks %s" % notes)


def main():
    binary, guest = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or ["echo", "telnet", "incoming", "backlog"]
    return run_scenarios("modem", [lambda root, name=name: globals()[name + "_run"](binary, guest, root)
                                   for name in names])


if __name__ == "__main__":
    sys.exit(main())
