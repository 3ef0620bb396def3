#!/usr/bin/env python3
"""Host audio through the mixer, recorded by SDL's disk driver and judged by sox.

Runs mixer_tone with 100 ms blocks at 22050 Hz (so the driver keeps real time) on three
recordings: a 1 kHz sine from a 44100 Hz source, one from an 11025 Hz source, and one with
channel volume (1.0, 0.0). The peak of sox's spectrum must sit at 1000 Hz, the RMS level at
the sine's, and the muted side must stay silent."""

import math
import os
import subprocess
import sys
import tempfile

from check_recording import peak_frequency, rms_db

SINE_RMS_DB = 20 * math.log10(0.5 / math.sqrt(2))  # amplitude 16384 of 32768
TRIM = ("trim", "0.5", "2")


def main(argv):
    tone = argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvik_tone_") as tmp:
        cases = [("44100 Hz source", "44100:1000", (1, 2)),
                 ("11025 Hz source", "11025:1000", (1, 2)),
                 ("volume 1.0:0.0", "22050:1000:1.0:0.0", (1,))]
        runs = []
        for name, sine, _ in cases:
            path = os.path.join(tmp, "%d.raw" % len(runs))
            env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=path,
                       SDL_DISKAUDIODELAY="100")
            runs.append((path, subprocess.Popen(
                [tone, "--rate", "22050", "--blocksize", "2205", "--time", "3", "--sine", sine],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)))
        for (name, _, sides), (path, proc) in zip(cases, runs):
            _, err = proc.communicate(timeout=60)
            if proc.returncode != 0:
                failures.append("%s: mixer_tone exited %d: %s" % (name, proc.returncode, err.decode()))
                continue
            for side in sides:
                freq = peak_frequency(path, side, 0.5, 2)
                if abs(freq - 1000) > 20:
                    failures.append("%s, side %d: peak at %.1f Hz" % (name, side, freq))
                level = rms_db(path, side, TRIM)
                if level is None or abs(level - SINE_RMS_DB) > 0.5:
                    failures.append("%s, side %d: RMS %s dB, sine %.2f dB" % (name, side, level, SINE_RMS_DB))
            if sides == (1,):
                level = rms_db(path, 2, TRIM)
                if level is None or level > -90:
                    failures.append("%s: right side at %s dB" % (name, level))
    for failure in failures:
        print("FAILED " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
