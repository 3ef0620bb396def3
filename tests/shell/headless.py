"""Runs the real binary headless for the shell's end-to-end scripts."""

import os
import subprocess


def headless_env(home):
    """The environment of a headless run with its own HOME."""
    return dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                TARVIK_SDL_WAITONERROR="false", HOME=home)


def tarvik_args(binary, commands, conf="run.conf"):
    """The command line: -noconsole, the configuration file and one -c per command."""
    args = [binary, "-noconsole", "-conf", conf]
    for command in commands:
        args += ["-c", command]
    return args


def run_commands(binary, commands, work, home, timeout=100):
    """Runs the commands in the working directory `work`; the finished process."""
    return subprocess.run(tarvik_args(binary, commands), cwd=work, env=headless_env(home),
                          timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
