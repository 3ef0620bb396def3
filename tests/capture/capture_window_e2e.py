#!/usr/bin/env python3
"""WAV and MIDI capture hot keys in the real binary, in a window on a virtual X server. The
guest (OPLNOTES.COM) waits for Space, plays notes, writes DONE.TXT and waits for Space again.

Ctrl+F6 starts a WAV capture and Ctrl+Alt+F8 arms MIDI capture before Space; after DONE.TXT,
Ctrl+F6 stops the first WAV, Ctrl+F6 starts a second one (awaited) and Ctrl+Alt+F8 disarms
MIDI; Space ends the guest and -exit the emulator, so the second WAV is finished by the module's end.
Both WAVs must carry the guest's name, and soxi must find exactly the data's frames in each.

capture_window_e2e.py TARVIK OPLNOTES.COM: exits 0 when it passed; 77 (skip) when Xvfb,
xdotool or soxi are missing."""
import os
import subprocess
import sys

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host")
sys.path.insert(0, HOST)
from guest_files import find_file  # noqa: E402
from guest_session import report, run_session  # noqa: E402

# Each line and how often: the second WAV is finished at the end as its hot key would.
LINES = (("Preparing for raw midi capture, will start with first data.", 1),
         ("Stopped capturing raw midi before any data arrived.", 1),
         ("Stopped capturing wave output.", 2))


def check_wav(path):
    """Problems of one WAV file: soxi's frame count must match the data after the header."""
    frames = subprocess.run(["soxi", "-s", path], capture_output=True, text=True).stdout.strip()
    expect = (os.path.getsize(path) - 44) // 4
    if frames != str(expect) or expect == 0:
        return ["%s: soxi says %r frames, data holds %d" % (os.path.basename(path), frames, expect)]
    return []


def record(session):
    session.keys("ctrl+F6", "ctrl+alt+F8", "space")
    session.until("DONE.TXT", lambda: find_file(session.c, "DONE.TXT"))
    session.keys("ctrl+F6", "ctrl+F6")
    # The second file opens with the mixer's next block: a loaded machine may take all the
    # keys in one event poll, and Space would end the guest before that block.
    second = os.path.join(session.captures, "oplnotes_001.wav")
    session.until("the second WAV", lambda: os.path.exists(second))
    session.keys("ctrl+alt+F8", "space")
    output = session.finish()
    files = sorted(os.listdir(session.captures))
    problems = []
    if files != ["oplnotes_000.wav", "oplnotes_001.wav"]:
        problems.append("capture directory holds %r" % files)
    for name in files:
        problems += check_wav(os.path.join(session.captures, name))
    for text, times in LINES:
        if output.count(text) != times:
            problems.append("line %r seen %d times" % (text, output.count(text)))
    return report(problems, output, files)


if __name__ == "__main__":
    sys.exit(run_session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                         "tarvik_wav_capture_", record, tools=("soxi",)))
