"""Runs of the real binary for the serial tests that act as the far end of a line
themselves: one directory per run (c/, work/, home/, run.conf), a start in its own process
group, a bounded wait and the run's log."""

import os
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import headless  # noqa: E402

BASE_CONFIG = "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\nautolock=false\n"


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def make_run(root, name, serial_lines):
    """A run directory whose configuration has the given lines in [serial]."""
    run = os.path.join(root, name)
    for sub in ("c", "work", "home"):
        os.makedirs(os.path.join(run, sub))
    with open(os.path.join(run, "run.conf"), "w") as conf:
        conf.write(BASE_CONFIG + "[serial]\n" + "".join(line + "\n" for line in serial_lines))
    return run


def start(binary, run, commands, extra=(), **popen):
    args = headless.tarvik_args(binary, commands, os.path.join(run, "run.conf")) + list(extra)
    return subprocess.Popen(args, cwd=os.path.join(run, "work"), env=headless.environment(os.path.join(run, "home")),
                            start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def finish(process, timeout):
    """Waits for a run that ends by itself; it must exit with code 0."""
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(process)
        raise Failure("the run did not end in time")
    if code != 0:
        raise Failure("the run exited with code %d" % code)


def log_of(run):
    try:
        with open(os.path.join(run, "work", "stdout.txt"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def free_port():
    """A TCP port that was free a moment ago (picked by the kernel)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_scenarios(title, scenarios):
    """Runs each scenario(root) in one temporary directory: exit code 0 when all pass; on a
    failure the directory is kept and named."""
    import shutil
    import tempfile
    root = tempfile.mkdtemp(prefix="tarvik_%s_" % title.replace(" ", ""))
    try:
        for scenario in scenarios:
            scenario(root)
    except Failure as failure:
        print("%s E2E FAILED: %s" % (title.upper(), failure))
        print("kept:", root)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("%s e2e passed" % title)
    return 0
