#!/usr/bin/env python3
"""Judges a raw recording of the mixer's output (signed 16-bit stereo, 22050 Hz).

  check_recording.py FILE [--side 1|2] [--crossings HZ] [--peak HZ] [--tolerance 0.02]
                     [--max-amplitude A --amplitude-tolerance T] [--rms-below DB]
                     [--silent-side 1|2]

The sounding part is where the side's level exceeds a small threshold; frequencies are taken
from it, a tenth of a second in from each end: --crossings takes the median time between rising zero crossings, --peak asks
sox for the strongest frequency. Amplitude and RMS come from sox over the whole side."""

import argparse
import array
import re
import subprocess
import sys

RATE = 22050
RAW = ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "2"]


def sox(path, effects):
    done = subprocess.run(["sox"] + RAW + [path, "-n"] + effects, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, check=True)
    return done.stderr.decode()


def side_samples(path, side):
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data[side - 1::2]


def sounding_part(values, threshold=300):
    loud = [i for i, v in enumerate(values) if abs(v) > threshold]
    if not loud:
        return None
    first, last = loud[0] + RATE // 10, loud[-1] - RATE // 10
    return (first, last) if last - first > RATE // 10 else None


def crossing_frequency(values, part):
    """From the median time between rising zero crossings, so that a block the tempo control
    squeezed does not move the result."""
    first, last = part
    rises, positive = [], values[first] > 0
    for i in range(first + 1, last):
        v = values[i]
        if positive and v < -100:
            positive = False
        elif not positive and v > 100:
            positive = True
            j = i
            while j > first and values[j - 1] > 0:
                j -= 1
            below, above = values[j - 1], values[j]
            rises.append(j - 1 + (0 - below) / float(above - below) if above != below else j)
    periods = sorted(b - a for a, b in zip(rises, rises[1:]))
    if not periods:
        return 0.0
    return RATE / periods[len(periods) // 2]


def peak_frequency(path, side, start, length):
    """The strongest frequency of sox's spectrum over LENGTH seconds from START."""
    text = sox(path, ["remix", str(side), "trim", "%.4f" % start, "%.4f" % length, "stat", "-freq"])
    best = (0.0, -1.0)
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                freq, power = float(parts[0]), float(parts[1])
            except ValueError:
                continue
            if power > best[1]:
                best = (freq, power)
    return best[0]


def rms_db(path, side, trim=()):
    match = re.search(r"RMS lev dB\s+(\S+)", sox(path, ["remix", str(side)] + list(trim) + ["stats"]))
    if not match:
        return None
    return float("-inf") if match.group(1) == "-inf" else float(match.group(1))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--side", type=int, default=1)
    parser.add_argument("--crossings", type=float)
    parser.add_argument("--peak", type=float)
    parser.add_argument("--tolerance", type=float, default=0.02)
    parser.add_argument("--max-amplitude", type=float)
    parser.add_argument("--amplitude-tolerance", type=float, default=0.005)
    parser.add_argument("--rms-below", type=float)
    parser.add_argument("--silent-side", type=int)
    options = parser.parse_args(argv)
    failures = []
    values = side_samples(options.file, options.side)
    if options.crossings or options.peak:
        part = sounding_part(values)
        if part is None:
            failures.append("no sounding part in %d frames" % len(values))
        else:
            if options.crossings:
                hz = crossing_frequency(values, part)
                if abs(hz - options.crossings) > options.crossings * options.tolerance:
                    failures.append("zero crossings give %.1f Hz, not %.1f" % (hz, options.crossings))
            if options.peak:
                hz = peak_frequency(options.file, options.side, part[0] / RATE,
                                    (part[1] - part[0]) / RATE)
                if abs(hz - options.peak) > options.peak * options.tolerance:
                    failures.append("the peak is at %.1f Hz, not %.1f" % (hz, options.peak))
    if options.max_amplitude is not None:
        match = re.search(r"Maximum amplitude:\s+(\S+)", sox(options.file, ["remix", str(options.side), "stat"]))
        amplitude = float(match.group(1))
        if abs(amplitude - options.max_amplitude) > options.amplitude_tolerance:
            failures.append("maximum amplitude %.4f, not %.4f" % (amplitude, options.max_amplitude))
    if options.rms_below is not None:
        level = rms_db(options.file, options.side)
        if level > options.rms_below:
            failures.append("RMS %.1f dB, not below %.1f" % (level, options.rms_below))
    if options.silent_side:
        level = rms_db(options.file, options.silent_side)
        if level > -90:
            failures.append("side %d is at %.1f dB" % (options.silent_side, level))
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
