"""Helpers shared by the end-to-end scripts that drive the tarvik binary themselves:
the environment of a headless run, a partitioned FAT16 hard-disk image, and a run that
ends once the guest has written a record into its disk image."""

import os
import signal
import subprocess
import time


def environment(home):
    return dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                TARVIK_SDL_WAITONERROR="false", HOME=home)


def make_fat16_disk(path, sectors):
    """A hard-disk image of `sectors` with one FAT16 partition from sector 63 (mkfs.fat)."""
    made = subprocess.run("dd if=/dev/zero of=%s bs=512 count=%d 2>/dev/null && mkfs.fat -F 16 --offset 63 %s"
                          % (path, sectors, path), shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    assert made.returncode == 0
    with open(path, "r+b") as disk:
        disk.seek(0x1BE)
        disk.write(bytes([0x80, 1, 1, 0, 6, 15, 63, 0]) + (63).to_bytes(4, "little")
                   + (sectors - 63).to_bytes(4, "little"))
        disk.seek(0x1FE)
        disk.write(b"\x55\xaa")


def run_until_record(args, cwd, home, image, offset, length, marker, timeout=30):
    """Runs the binary until `length` bytes at `offset` of `image` start with `marker`, or
    the time-out; returns those bytes. The run's process group is killed at the end."""
    process = subprocess.Popen(args, cwd=cwd, env=environment(home), start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    record = b""
    deadline = time.time() + timeout
    try:
        while time.time() < deadline and process.poll() is None:
            with open(image, "rb") as disk:
                disk.seek(offset)
                record = disk.read(length)
            if record.startswith(marker):
                break
            time.sleep(0.1)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return record


def tarvik_args(binary, commands, conf="run.conf"):
    """The command line: -noconsole, the configuration file and one -c per command."""
    args = [binary, "-noconsole", "-conf", conf]
    for command in commands:
        args += ["-c", command]
    return args


def run_commands(binary, commands, work, home, timeout=100):
    """Runs the commands in the working directory `work`; the finished process."""
    return subprocess.run(tarvik_args(binary, commands), cwd=work, env=environment(home),
                          timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
