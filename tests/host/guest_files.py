"""Waiting for what a guest run leaves behind, shared by the window tests."""

import os
import time

# Generous: the machine may be loaded, and the sanitizer tree runs several times slower.
PATIENCE = 90.0


def poll(what, condition, timeout=PATIENCE):
    """Calls condition() until it returns a true value; fails after the time-out."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def find_file(directory, name):
    """A file of a mounted drive by its DOS name (the host may keep another letter case)."""
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            return os.path.join(directory, entry)
    return None
