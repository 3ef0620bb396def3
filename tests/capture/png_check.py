#!/usr/bin/python3
"""Reads a screenshot with python3-png (Debian's, so /usr/bin/python3) and prints its size,
colour type and palette length; with --expect RGB, a file of width x height x 3 bytes, the
pixels must equal it. Exit code 0 when it passed."""
import sys

import png


def main(path, expect=None):
    width, height, rows, _ = png.Reader(filename=path).asRGB8()
    pixels = b"".join(bytes(row) for row in rows)
    info = png.Reader(filename=path).read()[3]
    palette = len(info.get("palette", []))
    kind = 3 if palette else 2 if not info["alpha"] and not info["greyscale"] else -1
    print("%dx%d type=%d palette=%d" % (width, height, kind, palette))
    if expect:
        with open(expect, "rb") as f:
            wanted = f.read()
        if wanted != pixels:
            first = next(i for i in range(min(len(wanted), len(pixels))) if wanted[i] != pixels[i]) \
                if len(wanted) == len(pixels) else -1
            print("FAIL: pixels differ (first byte %d)" % first)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--expect" else None))
