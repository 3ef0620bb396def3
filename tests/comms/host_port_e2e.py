#!/usr/bin/env python3
"""COM1 on a host serial port: the real binary's directserial port opened on the slave side
of a pseudo-terminal, this script on the master side as the far end of the line.

usage: host_port_e2e.py BINARY COMHOST.COM

The guest (com_host.asm) sends 00h-FFh, receives 16 bytes, changes the line settings twice
(the script reads them with stty meanwhile), sends bytes with break on, then uses INT 14h.
While the first run holds the port, a second instance must find it in use; a missing path
and a regular file must be refused. The terminal settings are the same after the run."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from comms_runs import Failure, expect, finish, log_of, make_run, start, stop  # noqa: E402

PEER_BYTES = bytes(range(0x30, 0x40))


def port_lines(realport):
    return ["serial1=directserial realport:%s" % realport, "serial2=disabled"]


def stty(path, *flags):
    return subprocess.run(["stty", "-F", path] + list(flags), capture_output=True, text=True, check=True).stdout


class Peer:
    """The master side: bytes read so far, with waits bounded in host time."""

    def __init__(self, fd, process):
        self.fd = fd
        self.process = process
        self.data = bytearray()

    def pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                self.data += os.read(self.fd, 4096)
            except OSError:
                time.sleep(timeout)

    def wait_for(self, count, what, timeout=30):
        deadline = time.time() + timeout
        while len(self.data) < count:
            if time.time() > deadline or self.process.poll() is not None:
                raise Failure("waiting for %s: have %s" % (what, bytes(self.data).hex()))
            self.pump(0.1)
        taken = bytes(self.data[:count])
        del self.data[:count]
        return taken


def settings_words(path):
    return stty(path, "-a").replace(";", " ").split()


def main_run(binary, guest, root, slave_path, master):
    run = make_run(root, "main", port_lines(slave_path))
    shutil.copy(guest, os.path.join(run, "c", "COMHOST.COM"))
    process = start(binary, run, ["mount c " + os.path.join(run, "c"), "c:", "comhost", "exit"])
    peer = Peer(master, process)
    try:
        got = peer.wait_for(256, "the bytes 00-FF")
        expect(got == bytes(range(256)), "THR bytes arrived as %s" % got.hex())
        os.write(master, PEER_BYTES)
        expect(peer.wait_for(1, "'A'") == b"A", "expected 'A'")
        words = settings_words(slave_path)
        # A pty keeps speed and stop bits but no parity: the port says so.
        for word in ("38400", "cs8", "cstopb"):
            expect(word in words, "after divisor 3 and LCR 1Fh, stty lacks %s: %s" % (word, words))
        # A second instance finds the port taken.
        other = make_run(root, "second", port_lines(slave_path))
        second = start(binary, other, ["exit"])
        finish(second, 60)
        expect("The specified port is already in use." in log_of(other),
               "second instance:\n" + log_of(other))
        os.write(master, b"a")
        expect(peer.wait_for(1, "'B'") == b"B", "expected 'B'")
        words = settings_words(slave_path)
        for word in ("38400", "cs8", "-cstopb"):
            expect(word in words, "after LCR 2Bh, stty lacks %s: %s" % (word, words))
        os.write(master, b"b")
        got = peer.wait_for(1, "'C' after the break")
        expect(got == b"C", "with break on, bytes reached the line: %s" % got.hex())
        got = peer.wait_for(1, "the INT 14h byte")
        expect(got == b"Q", "INT 14h AH=01h sent %s" % got.hex())
        os.write(master, b"q")
        finish(process, 60)
    finally:
        stop(process)
    with open(os.path.join(run, "c", "HOSTRX.BIN"), "rb") as f:
        received = f.read()
    expect(received == PEER_BYTES, "RBR bytes %s" % received.hex())
    with open(os.path.join(run, "c", "HOSTST.BIN"), "rb") as f:
        status = f.read()
    # LSR with break: THRE and TEMT, nothing else; INT 14h send AH without bit 7; receive
    # AL 'q' with AH bit 7 clear; both waits of step 3 answered.
    expect(status[0] == 0x60, "LSR after the break bytes %02x" % status[0])
    expect(status[1] & 0x80 == 0, "INT 14h send AH %02x" % status[1])
    expect(status[2] == ord("q") and status[3] & 0x80 == 0, "INT 14h receive AX %02x%02x" % (status[3], status[2]))
    expect(status[4:6] == b"\x01\x01", "replies of step 3: %s" % status[4:6].hex())
    log = log_of(run)
    expect("Serial1: Opening %s" % slave_path in log, "no opening line:\n" + log)
    expect("has no modem lines" in log, "no modem-line line:\n" + log)
    # Even parity with two stop bits, then mark parity: asked for, refused by the pty.
    for line in ("Serial1: Desired serial mode not supported (38400,8,2,2",
                 "Serial1: Desired serial mode not supported (38400,8,3,0"):
        expect(line in log.splitlines(), "no %r in:\n%s" % (line, log))


def refused(binary, root, name, realport, line):
    run = make_run(root, name, port_lines(realport))
    process = start(binary, run, ["exit"])
    finish(process, 60)
    expect(line in log_of(run), "%s: expected %r in:\n%s" % (realport, line, log_of(run)))


def main():
    binary, guest = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="tarvik_hostport_")
    master, slave = os.openpty()
    slave_path = os.ttyname(slave)
    try:
        before = stty(slave_path, "-g")
        main_run(binary, guest, root, slave_path, master)
        after = stty(slave_path, "-g")
        expect(before == after, "terminal settings changed: %s -> %s" % (before.strip(), after.strip()))
        refused(binary, root, "missing", os.path.join(root, "no", "such", "tty"), "The specified port does not exist.")
        plain = os.path.join(root, "plain.txt")
        with open(plain, "w") as f:
            f.write("not a terminal\n")
        refused(binary, root, "plain", plain, "Serial1: %s is not a serial port." % plain)
        refused(binary, root, "devname", "tarvik-no-such-device", "Serial1: Opening tarvik-no-such-device (/dev/tarvik-no-such-device)")
    except Failure as failure:
        print("HOST PORT E2E FAILED:", failure)
        print("kept:", root)
        return 1
    finally:
        os.close(master)
        os.close(slave)
    shutil.rmtree(root, ignore_errors=True)
    print("host port e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
