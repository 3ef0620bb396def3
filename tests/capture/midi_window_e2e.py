#!/usr/bin/env python3
"""MIDI capture of what a guest sends to the MPU-401, in the real binary in a window on a
virtual X server. The guest (MIDINOTE.COM) waits for Space, plays note on, off, on, off with
5, 3 and 8 timer ticks between (a tick is 65536 / 1193182 s), writes DONE.TXT and waits for
Space again. Ctrl+Alt+F8 arms the capture before the first Space and stops it after DONE.TXT;
python3-mido must find the notes at those deltas in milliseconds, within 1 ms.

midi_window_e2e.py TARVIK MIDINOTE.COM: exits 0 when it passed; 77 (skip) when Xvfb, xdotool
or Debian's python3-mido are missing."""
import os
import subprocess
import sys

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host")
sys.path.insert(0, HOST)
from guest_files import find_file  # noqa: E402
from guest_session import WINDOW_CONFIG, report, run_session  # noqa: E402

CONFIG = WINDOW_CONFIG + """[midi]
mpu401=intelligent
"""
TICK_MS = 65536 * 1000.0 / 1193182
EXPECTED = [("note_on", 60, 0), ("note_off", 60, 5), ("note_on", 64, 3), ("note_off", 64, 8)]
READ = ("import mido, sys\n"
        "for m in mido.MidiFile(sys.argv[1]).tracks[0]:\n"
        "    print(m.type, getattr(m, 'note', -1), m.time)\n")


def record(session):
    session.keys("ctrl+alt+F8", "space")
    session.until("DONE.TXT", lambda: find_file(session.c, "DONE.TXT"))
    session.keys("ctrl+alt+F8", "space")
    output = session.finish()
    files = sorted(os.listdir(session.captures))
    if files != ["midinote_000.mid"]:
        return report(["capture directory holds %r" % files], output, files)
    out = subprocess.run(["/usr/bin/python3", "-c", READ, os.path.join(session.captures, files[0])],
                         capture_output=True, text=True)
    seen = [line.split() for line in out.stdout.splitlines()]
    problems = []
    if len(seen) != len(EXPECTED) + 1 or seen[-1][0] != "end_of_track":
        problems.append("messages %r %s" % (seen, out.stderr.strip()))
    else:
        for (kind, note, ticks), (got_kind, got_note, got_ms) in zip(EXPECTED, seen):
            if kind != got_kind or note != int(got_note) or abs(int(got_ms) - ticks * TICK_MS) > 1:
                problems.append("%s %s after %s ms, expected %s %d after %.1f ms"
                                % (got_kind, got_note, got_ms, kind, note, ticks * TICK_MS))
    return report(problems, output, seen)


if __name__ == "__main__":
    if subprocess.run(["/usr/bin/python3", "-c", "import mido"], capture_output=True).returncode:
        print("skipped: python3-mido missing")
        sys.exit(77)
    sys.exit(run_session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                         "tarvik_midi_capture_", record, config=CONFIG))
