"""Shared pieces of the IPX end-to-end scripts: free UDP ports, tunnel datagrams, and
emulator instances run headless with the IPX driver on (standard library only)."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import headless  # noqa: E402

HEADER = 30


def free_udp_port():
    """A UDP port no one listens on now (the kernel picks it, then it is released)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("0.0.0.0", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def node(address, port):
    return socket.inet_aton(address) + struct.pack(">H", port)


def header(dest_node, src_node, dest_socket=2, src_socket=2, length=HEADER, dest_net=b"\0" * 4,
           src_net=b"\0" * 4):
    return (struct.pack(">HHBB", 0xFFFF, length, 0, 0) + dest_net + dest_node + struct.pack(">H", dest_socket)
            + src_net + src_node + struct.pack(">H", src_socket))


def packet(dest_node, src_node, dest_socket, payload, src_socket=0x4000):
    return header(dest_node, src_node, dest_socket, src_socket, HEADER + len(payload)) + payload


def udp(address="127.0.0.1", port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    return s


def receive(sock, timeout):
    """One datagram and its sender, or (None, None) after `timeout` seconds."""
    sock.settimeout(timeout)
    try:
        return sock.recvfrom(4096)
    except socket.timeout:
        return None, None


def hostile_datagrams(valid):
    """The datagrams that the checks refuse, built from a valid one: every size below a
    header, and length fields of 29 and of the received size + 1."""
    short = [valid[:n] for n in range(HEADER)]
    low = valid[:2] + struct.pack(">H", 29) + valid[4:]
    high = valid[:2] + struct.pack(">H", len(valid) + 1) + valid[4:]
    return short + [low, high]


class Instance:
    """One emulator run: C: is a fresh directory with the given files, the configuration has
    the IPX driver on, the commands run one by one and `exit` ends the run. More commands
    than the shell takes with -c go into a batch file, RUN.BAT."""

    def __init__(self, binary, commands, files=(), env=None, conf_lines=()):
        self.root = tempfile.mkdtemp(prefix="tarvik_ipx_")
        self.c = os.path.join(self.root, "c")
        self.work = os.path.join(self.root, "work")
        home = os.path.join(self.root, "home")
        for d in (self.c, self.work, home):
            os.makedirs(d)
        for f in files:
            shutil.copy(f, self.c)
        with open(os.path.join(self.work, "run.conf"), "w") as conf:
            conf.write("[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n"
                       "[ipx]\nipx=true\n" + "".join(line + "\n" for line in conf_lines))
        commands = list(commands)
        if len(commands) > 8:
            with open(os.path.join(self.c, "RUN.BAT"), "w", newline="") as batch:
                batch.write("".join(c + "\r\n" for c in commands))
            commands = ["call run.bat"]
        args = headless.tarvik_args(binary, ["mount c " + self.c, "c:"] + commands + ["exit"])
        environment = headless.environment(home)
        if env:
            environment.update(env)
        self.process = subprocess.Popen(args, cwd=self.work, env=environment, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log(self):
        try:
            with open(os.path.join(self.work, "stdout.txt"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return True
            if self.process.poll() is not None:
                return text in self.log()
            time.sleep(0.05)
        return False

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def result(self, name):
        with open(os.path.join(self.c, name), "rb") as f:
            return f.read()

    def cleanup(self, keep=False):
        self.kill()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)


def timeout_scale():
    return float(os.environ.get("TARVIK_TIMEOUT_SCALE", "1"))


class Checks:
    """Collects failures so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what)
        return ok

    def finish(self, instances=()):
        if self.failures:
            for inst in instances:
                print("---- log of", inst.root)
                print(inst.log()[-4000:])
            print("%d check(s) failed" % len(self.failures))
            return 1
        print("all checks passed")
        return 0
