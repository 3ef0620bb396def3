#!/usr/bin/env python3
"""Checks the shared set-up of run.sh and test.sh without installing anything: for a user
without root or sudo it names the missing packages and the command to run and fails; with
nothing missing it succeeds silently.

Usage: setup_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
SETUP = os.path.join(SOURCE_DIR, "tools", "setup.sh")


def as_unprivileged(script):
    """Runs a bash script as nobody (no root, no sudo rights), or as ourselves when we are
    neither root nor allowed to sudo. None when neither is possible."""
    command = ["bash", "-c", script]
    if os.geteuid() != 0 and shutil.which("sudo") and subprocess.run(
            ["sudo", "-n", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        return None  # the set-up would really install through sudo
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            return None
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent"}
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


class SetupTest(unittest.TestCase):
    def test_missing_package_without_root(self):
        done = as_unprivileged('source "%s"; TARVIK_PACKAGES+=(tarvik-no-such-package); '
                               'tarvik_setup' % SETUP)
        if done is None:
            self.skipTest("no way to drop root")
        self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        message = done.stderr.decode()
        self.assertIn("tarvik-no-such-package", message)
        self.assertIn("apt-get install -y --no-install-recommends tarvik-no-such-package", message)
        self.assertNotIn(" nasm", message)  # only the missing ones are named

    def test_nothing_missing_is_silent(self):
        done = as_unprivileged('source "%s"; tarvik_setup' % SETUP)
        if done is None:
            self.skipTest("no way to drop root")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout + done.stderr, b"")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
