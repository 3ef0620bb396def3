#!/usr/bin/python3
"""Reads a captured MIDI file with mido (Debian python3-mido, so /usr/bin/python3) and midicsv and checks it against what the capture
test fed: notes at millisecond deltas, the sysex, no clock or active sensing."""
import subprocess
import sys

import mido

EXPECTED_CSV = """0, 0, Header, 0, 1, 500
1, 0, Start_track
1, 0, Note_on_c, 0, 60, 100
1, 1000, Note_on_c, 0, 60, 100
1, 1020, System_exclusive, 3, 65, 16, 247
1, 1150, Program_c, 0, 5
1, 1150, Note_off_c, 0, 60, 64
1, 1150, End_track
0, 0, End_of_file
"""


def main(path):
    midi = mido.MidiFile(path)
    assert midi.type == 0 and len(midi.tracks) == 1, (midi.type, len(midi.tracks))
    assert midi.ticks_per_beat == 500, midi.ticks_per_beat
    messages = list(midi.tracks[0])
    seen = [(m.type, m.time) for m in messages]
    assert seen == [("note_on", 0), ("note_on", 1000), ("sysex", 20), ("program_change", 130),
                    ("note_off", 0), ("end_of_track", 0)], seen
    assert list(messages[2].data) == [0x41, 0x10], messages[2].data
    assert all(m.type not in ("clock", "active_sensing") for m in messages)
    csv = subprocess.run(["midicsv", path], capture_output=True, text=True, check=True).stdout
    assert csv == EXPECTED_CSV, csv
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
