#!/usr/bin/env python3
"""The null modem of the real binary against peers in this script, on free loopback ports.

1. Client to a server here: the control pairs of the reset and of MCR 3 arrive, 41 FF 42
   arrives as 41 FF FF 42; FF 01, FF 02 and FF 04 give CTS, DSR and a break; a doubled FFh
   is one data byte.
2. Client with transparent:1: 41 FF 42 goes through unchanged both ways; with telnet:1 FFh
   travels doubled and the peer's DO 1 is answered WONT 1.
3. Server (port:P): a caller gets the control pair; a second caller is not taken while the
   first is connected; after the first leaves a new caller is taken. The listening line
   names 0.0.0.0 and the port.
4. A client whose server is not there logs "Connection failed." and the machine runs on.
5. An inherited socket (-socket N, inhsocket:1): bytes flow both ways, transparently; a pipe
   as N is refused and leaves COM1 out.

usage: nullmodem_e2e.py BINARY COMNULL.COM COMBDA.COM"""

import os
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from comms_runs import Failure, expect, finish, free_port, log_of, make_run, run_scenarios, start, stop  # noqa: E402


def receive_until(conn, want, timeout=30):
    """Bytes from `conn` until `want` is among them (or the time-out); all bytes read."""
    conn.settimeout(0.2)
    data = b""
    deadline = time.time() + timeout
    while want not in data and time.time() < deadline:
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def serve_once(port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    server.settimeout(90)  # a loaded sanitizer build takes a while to start
    return server


def guest_against_server(binary, guest, root, name, options, tail, talk):
    """COMNULL with `tail` on a client port with `options`; `talk(conn)` plays the server.
    Returns the run directory."""
    port = free_port()
    server = serve_once(port)
    run = make_run(root, name, ["serial1=nullmodem server:127.0.0.1 port:%d %s" % (port, options)])
    shutil.copy(guest, os.path.join(run, "c", "COMNULL.COM"))
    process = start(binary, run, ["mount c " + os.path.join(run, "c"), "c:", ("comnull " + tail).strip(), "exit"])
    try:
        conn, _ = server.accept()
        talk(conn)
        finish(process, 60)
        conn.close()
    finally:
        stop(process)
        server.close()
    return run


def read_result(run, name):
    with open(os.path.join(run, "c", name), "rb") as f:
        return f.read()


def client_run(binary, guest, root):
    def talk(conn):
        data = receive_until(conn, b"\x41\xff\xff\x42")
        expect(b"\x41\xff\xff\x42" in data, "41 FF 42 arrived as %s" % data.hex())
        # The reset's pair, or the one of MCR 3 when the guest was first.
        expect(data[:2] in (b"\xff\x00", b"\xff\x03"), "no control pair first: %s" % data.hex())
        expect(b"\xff\x03" in data, "no FF 03 for MCR 3: %s" % data.hex())
        for pair in (b"\xff\x01", b"\xff\x02", b"\xff\x04"):
            conn.sendall(pair)
            time.sleep(0.3)
        conn.sendall(b"a\xff\xffb")

    run = guest_against_server(binary, guest, root, "client", "", "", talk)
    # MSR after FF 01: CTS with its delta; after FF 02: DSR, CTS gone, both deltas; LSR with
    # the break; then the data.
    status = read_result(run, "NULLST.BIN")
    expect(status == bytes([0x11, 0x23, 0x70]) + b"a\xffb", "NULLST.BIN %s" % status.hex())
    expect("Serial1: Connected to 127.0.0.1" in log_of(run), log_of(run))


def transparent_run(binary, guest, root):
    def talk(conn):
        data = receive_until(conn, b"\x41\xff\x42")
        expect(data == b"\x41\xff\x42", "transparent link sent %s" % data.hex())
        conn.sendall(b"\x41\xff\x42")

    run = guest_against_server(binary, guest, root, "transparent", "transparent:1", "T", talk)
    got = read_result(run, "NULLT.BIN")
    expect(got == b"\x41\xff\x42", "NULLT.BIN %s" % got.hex())


def telnet_run(binary, guest, root):
    def talk(conn):
        conn.sendall(b"\xff\xfd\x01")
        data = receive_until(conn, b"\x41\xff\xff\x42")
        if b"\xff\xfc\x01" not in data:
            data += receive_until(conn, b"\xff\xfc\x01", 10)
        # The reply may come before or after the guest's bytes.
        expect(b"\xff\xfc\x01" in data and data.replace(b"\xff\xfc\x01", b"", 1) == b"\x41\xff\xff\x42",
               "telnet link sent %s" % data.hex())
        conn.sendall(b"\x41\xff\xff\x42")

    run = guest_against_server(binary, guest, root, "telnet", "telnet:1", "T", talk)
    got = read_result(run, "NULLT.BIN")
    expect(got == b"\x41\xff\x42", "NULLT.BIN %s" % got.hex())


def wait_for_line(run, line, timeout=90):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if line in log_of(run):
            return
        time.sleep(0.1)
    raise Failure("no %r in:\n%s" % (line, log_of(run)))


def refused_soon(port, timeout=10):
    """Whether a call to the port is refused within the time-out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            caller = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            return True
        caller.close()
        time.sleep(0.1)
    return False


def server_run(binary, root):
    port = free_port()
    run = make_run(root, "server", ["serial1=nullmodem port:%d" % port])
    process = start(binary, run, [])
    try:
        wait_for_line(run, "Serial1: listening on all interfaces (0.0.0.0), TCP port %d" % port)
        first = socket.create_connection(("127.0.0.1", port), timeout=10)
        expect(receive_until(first, b"\xff\x00", 10).startswith(b"\xff\x00"), "first caller got no control pair")
        wait_for_line(run, "Serial1: A client (127.0.0.1) has connected.")
        # While connected there is no listener: a second caller is refused. The listener
        # closes just after the line is logged, so a caller in between may still get in.
        expect(refused_soon(port), "a second caller was taken while the first was connected")
        first.close()
        wait_for_line(run, "Serial1: Disconnected.")
        third = None
        deadline = time.time() + 20
        while third is None and time.time() < deadline:
            try:
                third = socket.create_connection(("127.0.0.1", port), timeout=2)
            except OSError:
                time.sleep(0.1)
        expect(third is not None, "no new caller taken after the first left")
        expect(receive_until(third, b"\xff\x00", 10).startswith(b"\xff\x00"), "third caller got no control pair")
        third.close()
    finally:
        stop(process)


def failed_client_run(binary, root):
    port = free_port()
    run = make_run(root, "failed", ["serial1=nullmodem server:127.0.0.1 port:%d" % port])
    process = start(binary, run, [])
    try:
        wait_for_line(run, "Serial1: Connection failed.")
    finally:
        stop(process)


def inherited_run(binary, guest, bda_guest, root):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    child_end = socket.create_connection(listener.getsockname())
    ours, _ = listener.accept()
    listener.close()
    fd = child_end.fileno()
    run = make_run(root, "inherited", ["serial1=nullmodem inhsocket:1"])
    shutil.copy(guest, os.path.join(run, "c", "COMNULL.COM"))
    process = start(binary, run, ["mount c " + os.path.join(run, "c"), "c:", "comnull T", "exit"],
                    extra=["-socket", str(fd)], pass_fds=(fd,))
    child_end.close()
    try:
        data = receive_until(ours, b"\x41\xff\x42")
        expect(data == b"\x41\xff\x42", "inherited link sent %s" % data.hex())
        ours.sendall(b"\x41\xff\x42")
        finish(process, 60)
    finally:
        stop(process)
        ours.close()
    got = read_result(run, "NULLT.BIN")
    expect(got == b"\x41\xff\x42", "NULLT.BIN %s" % got.hex())
    expect("inheritance port: %d" % fd in log_of(run), log_of(run))

    read_end, write_end = os.pipe()
    run = make_run(root, "pipe", ["serial1=nullmodem inhsocket:1"])
    shutil.copy(bda_guest, os.path.join(run, "c", "COMBDA.COM"))
    process = start(binary, run, ["mount c " + os.path.join(run, "c"), "c:", "combda PIPE.BIN", "exit"],
                    extra=["-socket", str(read_end)], pass_fds=(read_end,))
    try:
        finish(process, 60)
    finally:
        stop(process)
        os.close(read_end)
        os.close(write_end)
    expect("Serial1: Connection failed." in log_of(run), log_of(run))
    bases = read_result(run, "PIPE.BIN")
    expect(bases == bytes.fromhex("0000F80200000000") + b"\x01", "BIOS bases %s" % bases.hex())


def main():
    binary, guest, bda_guest = sys.argv[1], sys.argv[2], sys.argv[3]
    return run_scenarios("null modem", [
        lambda root: client_run(binary, guest, root),
        lambda root: transparent_run(binary, guest, root),
        lambda root: telnet_run(binary, guest, root),
        lambda root: server_run(binary, root),
        lambda root: failed_client_run(binary, root),
        lambda root: inherited_run(binary, guest, bda_guest, root),
    ])


if __name__ == "__main__":
    sys.exit(main())
