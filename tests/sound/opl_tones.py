#!/usr/bin/env python3
"""Tones of the OPL module measured by sox: opl_render plays a carrier alone (its modulator
keeps attack rate 0 and stays silent) and sox judges pitch, levels, release and spectrum."""
import math
import os
import re
import subprocess
import sys
import tempfile

RATE = 22050
CHIP_RATE = 50000.0  # 3.6 MHz / 72 and 14.4 MHz / 288


def carrier(pair=0, mult=1, block=4, fnum=577, sustain_level=0, decay=0, release=6, wave=None):
    """Register writes of a held carrier on channel 0 of a pair, keyed on."""
    base = 0x388 + 2 * pair
    regs = [(0x23, 0x20 | mult), (0x43, 0x00), (0x63, 0xF0 | decay),
            (0x83, (sustain_level << 4) | release)]
    if wave is not None:
        regs.append((0xE3, wave))
    regs += [(0xA0, fnum & 0xFF), (0xB0, 0x20 | (block << 2) | (fnum >> 8))]
    return [(base, r, v) for r, v in regs]


def key_off(pair=0, block=4, fnum=577):
    return [(0x388 + 2 * pair, 0xB0, (block << 2) | (fnum >> 8))]


def script(*parts):
    lines = []
    for part in parts:
        if isinstance(part, int):
            lines.append(f"wait {part}")
            continue
        for port, reg, value in part:
            lines.append(f"w {port:x} {reg:x}")
            lines.append(f"w {port + 1:x} {value:x}")
    return "\n".join(lines) + "\n"


OPL3_ON = [(0x38A, 0x05, 0x01)]


def both_sides(pair=0, c0=0x30):
    return [(0x388 + 2 * pair, 0xC0, c0)]


class Render:
    def __init__(self, tool, work):
        self.tool, self.work, self.count = tool, work, 0

    def __call__(self, mode, text):
        self.count += 1
        path = os.path.join(self.work, f"s{self.count}.txt")
        out = os.path.join(self.work, f"s{self.count}.raw")
        with open(path, "w") as f:
            f.write(text)
        subprocess.run([self.tool, "--mode", mode, "--rate", str(RATE), "--script", path,
                        "--out", out], check=True)
        return out


def sox_in(raw):
    return ["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "2", raw]


def samples(raw, side, start, length):
    """The samples of one side (1 left, 2 right) in a window, through sox -t dat."""
    text = subprocess.run(sox_in(raw) + ["-t", "dat", "-", "trim", str(start), str(length),
                                          "remix", str(side)],
                          check=True, capture_output=True, text=True).stdout
    return [float(line.split()[1]) for line in text.splitlines() if not line.startswith(";")]


def frequency(raw, side, start=0.5, length=1.0):
    """From the rising zero crossings, each placed between its two samples."""
    values = samples(raw, side, start, length)
    times = [i + a / (a - b) for i, (a, b) in enumerate(zip(values, values[1:])) if a < 0 <= b]
    if len(times) < 2:
        return 0.0
    return (len(times) - 1) * RATE / (times[-1] - times[0])


def rms_db(raw, side, start, length):
    text = subprocess.run(sox_in(raw) + ["-n", "trim", str(start), str(length), "remix",
                                          str(side), "stats"],
                          check=True, capture_output=True, text=True).stderr
    value = re.search(r"RMS lev dB\s+(\S+)", text).group(1)
    return -math.inf if value == "-inf" else float(value)


def spectrum_peak(raw, side, f, start=0.5, length=1.0):
    """The strongest power (dB) near f from sox's stat -freq."""
    text = subprocess.run(sox_in(raw) + ["-n", "trim", str(start), str(length), "remix",
                                          str(side), "stat", "-freq"],
                          check=True, capture_output=True, text=True).stderr
    best = -math.inf
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 2:
            continue
        try:
            freq, power = float(parts[0]), float(parts[1])
        except ValueError:
            continue
        if abs(freq - f) < f * 0.03 and power > 0:
            best = max(best, 10 * math.log10(power))
    return best


def release_slope(release, ksr):
    """dB per second from the rate tables: effective rate, its row of steps and its shift."""
    rows = [[0, 1, 0, 1, 0, 1, 0, 1], [0, 1, 0, 1, 1, 1, 0, 1],
            [0, 1, 1, 1, 0, 1, 1, 1], [0, 1, 1, 1, 1, 1, 1, 1]]
    effective = 16 + 4 * release + ksr
    rate, sub = divmod(effective - 16, 4)
    assert rate < 13
    shift = 12 - rate
    units_per_s = CHIP_RATE / (1 << shift) * sum(rows[sub]) / 8
    return units_per_s * 0.1875, units_per_s


failures = []


def check(name, ok, detail):
    print(f"{'ok ' if ok else 'FAIL'} {name}: {detail}")
    if not ok:
        failures.append(name)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        render = Render(tool, work)
        opl3_prefix = OPL3_ON + both_sides()
        for mode, prefix, sides in (("opl2", [], (1, 2)), ("dualopl2", [], (1,)),
                                    ("opl3", opl3_prefix, (1, 2))):
            raw = render(mode, script(prefix, carrier(), 2000))
            for side in sides:
                f = frequency(raw, side)
                check(f"{mode} 440.2 Hz side {side}", abs(f - 440.2) <= 0.5, f"{f:.2f} Hz")
            for mult, block in ((1, 5), (2, 4)):
                high = render(mode, script(prefix, carrier(mult=mult, block=block), 2000))
                f = frequency(high, 1)
                check(f"{mode} 880.5 Hz (block {block}, MULT {mult})", abs(f - 880.5) <= 0.5,
                      f"{f:.2f} Hz")

        # Sustain level 8 holds 128 units (24.08 dB) below level 0 once the decay is done.
        levels = {}
        for sl in (0, 8):
            raw = render("opl2", script(carrier(sustain_level=sl, decay=8), 1500))
            levels[sl] = rms_db(raw, 1, 0.5, 1.0)
        drop = levels[0] - levels[8]
        check("sustain level 8", abs(drop - 24.1) <= 0.5, f"{drop:.2f} dB below level 0")

        # Release at rate 6 after key-off at 1.0 s: the slope from the rate tables, then
        # silence when the attenuation reaches the quiet threshold.
        ksr = ((4 * 2 + (577 >> 9)) >> 2)  # key code block x 2 + F-number bit 9, shifted 2
        slope, units_per_s = release_slope(6, ksr)
        for mode, prefix, quiet in (("opl2", [], 384), ("opl3", opl3_prefix, 416)):
            raw = render(mode, script(prefix, carrier(), 1000, key_off(), 1500))
            a = rms_db(raw, 1, 1.10, 0.05)
            b = rms_db(raw, 1, 1.40, 0.05)
            measured = (a - b) / 0.30
            check(f"{mode} release slope", abs(measured - slope) <= 0.1 * slope,
                  f"{measured:.1f} dB/s, tables give {slope:.1f}")
            values = samples(raw, 1, 1.0, 1.5)
            last = max((i for i, v in enumerate(values) if v != 0), default=0)
            silent_after = last / RATE
            expected = quiet / units_per_s
            check(f"{mode} silence after key-off", abs(silent_after - expected) <= 0.2 * expected,
                  f"{silent_after:.3f} s, expected {expected:.3f} s")

        # OPL3 waveform 6 (square): the third harmonic 9.5 dB below the fundamental.
        raw = render("opl3", script(opl3_prefix, carrier(wave=6), 2000))
        diff = spectrum_peak(raw, 1, 440.2) - spectrum_peak(raw, 1, 3 * 440.2)
        check("opl3 square third harmonic", abs(diff - 9.5) <= 1.0, f"{diff:.2f} dB below")

        # C0h = 10h: left only.
        raw = render("opl3", script(OPL3_ON + both_sides(c0=0x10), carrier(), 1500))
        right = rms_db(raw, 2, 0.5, 1.0)
        check("opl3 C0h 10h right side", right < -90, f"{right} dB")

        # Dual OPL2: chip 0 left (440 Hz), chip 1 right (880 Hz).
        raw = render("dualopl2", script(carrier(), carrier(pair=1, block=5), 2000))
        left, right = frequency(raw, 1), frequency(raw, 2)
        check("dualopl2 sides", abs(left - 440.2) <= 0.5 and abs(right - 880.5) <= 0.5,
              f"left {left:.2f} Hz, right {right:.2f} Hz")
    if failures:
        print("failed:", ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
