#!/usr/bin/env python3
"""Runs two tarvik instances at once, each as the runner runs one (its directory layout,
base configuration, process-group kill and time-out scaling), and judges both.

Instance A starts first (the server of a pair); when A's settings name "@PORT@", B starts
once A listens on that port, else at once. In every --a-*/--b-* value "@C@" stands for that
instance's c/ and "@PORT@" for one free TCP port picked at run time (the same for both). A run passes when both exit 0 without "Exit to error:" and the
check command, run in the pair's directory (a/ and b/ beside each other), exits 0.

usage: pair.py --binary B [--a-conf LINE]... [--a-file SRC[=NAME]]... [--b-conf LINE]...
               [--b-file ...]... [--check CMD] [--timeout S] [--timeout-scale F]
               --a-arg ARG... --b-arg ARG...
Exit codes: 0 pass, 1 fail, 2 bad command line.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    for side in ("a", "b"):
        parser.add_argument("--%s-conf" % side, action="append", default=[])
        parser.add_argument("--%s-file" % side, action="append", default=[])
        parser.add_argument("--%s-arg" % side, action="append", default=[])
    parser.add_argument("--check")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--timeout-scale", type=float, default=1.0)
    parser.add_argument("--keep", action="store_true")
    return parser.parse_args(argv)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    """Whether some socket listens on the TCP port (read from /proc/net, so no connection
    is made: a server that takes one caller is not used up by the look)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].rsplit(":", 1)[1] == "%04X" % port and fields[3] == "0A":
                return True
    return False


def wait_listening(port, process, timeout):
    """Until A listens on the port, ends, or the time-out passes."""
    deadline = time.time() + timeout
    while time.time() < deadline and process.poll() is None and not listening(port):
        time.sleep(0.05)


def instance(options, root, side, port):
    """Prepares one instance's directory; returns (options for runner.judge, directories, command)."""
    own = os.path.join(root, side)
    os.mkdir(own)
    c_dir = os.path.join(own, "c")

    def fill(text):
        return text.replace("@C@", c_dir).replace("@PORT@", str(port))

    single = argparse.Namespace(program=None, file=getattr(options, side + "_file"),
                                conf=[fill(line) for line in getattr(options, side + "_conf")],
                                expect=[], check=None, exit=0, timeout=options.timeout,
                                timeout_scale=options.timeout_scale)
    c_dir, work, home, conf, _ = runner.prepare(single, own)
    command = [options.binary, "-noconsole", "-conf", conf] + [fill(a) for a in getattr(options, side + "_arg")]
    return single, (own, c_dir, work, home), command


def main(argv):
    options = parse_args(argv)
    root = tempfile.mkdtemp(prefix="tarvik_pair_")
    port = free_port()
    timeout = options.timeout * options.timeout_scale
    failures = []
    try:
        runs = [instance(options, root, side, port) for side in ("a", "b")]
        a_uses_port = any("@PORT@" in v for v in options.a_conf + options.a_arg)
        deadline = time.time() + timeout
        processes = []
        for single, (own, c_dir, work, home), command in runs:
            console = open(os.path.join(own, "console.txt"), "wb")
            processes.append((subprocess.Popen(command, cwd=work, env=runner.child_environment(home, work),
                                               stdin=subprocess.DEVNULL, stdout=console,
                                               stderr=subprocess.STDOUT, start_new_session=True), console))
            if len(processes) == 1 and a_uses_port:
                # A client whose server is not listening yet fails its call for good.
                wait_listening(port, processes[0][0], max(0.1, deadline - time.time()))
        for (single, (own, c_dir, work, home), _), (process, console) in zip(runs, processes):
            try:
                code, timed_out = process.wait(timeout=max(0.1, deadline - time.time())), False
            except subprocess.TimeoutExpired:
                code, timed_out = None, True
            runner.kill_group(process.pid)
            process.wait()
            console.close()
            failures += ["%s: %s" % (os.path.basename(own), f)
                         for f in runner.judge(single, own, c_dir, work, code, timed_out)]
        if options.check and not failures:
            check = subprocess.run(options.check, shell=True, cwd=root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if check.returncode != 0:
                failures.append("check '%s' exited %d:\n%s" % (options.check, check.returncode,
                                                               check.stdout.decode("utf-8", "replace")))
    finally:
        for process, console in locals().get("processes", []):
            runner.kill_group(process.pid)
    if failures:
        for _, (own, c_dir, work, home), _ in runs:
            runner.report_failure(failures if own.endswith("a") else [], own, work)
        print("kept:", root)
        return 1
    if not options.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
