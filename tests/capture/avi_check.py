#!/usr/bin/python3
"""Checks a capture AVI with the reader and the TKVC decoder written from the formats, and
with ffprobe (Debian's ffmpeg), against the frames that were fed in.

avi_check.py AVI [--raw FRAMES] [--bpp N] [--rate HZ] [--ffprobe] [--shot N:PNG] [--picture PPM] [--depth D]
  --raw: the expected pictures after doubling, one after another (width x height x bytes
         per pixel each); 32-bit pixels are compared without their fourth byte.
  --rate: the sound rate the file must declare (0: no sound, -1: any).
  --shot: a screenshot (of a source of --depth bits) that must equal decoded frame N.
  --picture: a picture that the last decoded frame must equal.
Prints "ok" and the frame count, or the problems; exit code 0 when it passed."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from avi_reader import Avi  # noqa: E402
from tkvc_decoder import TkvcDecoder  # noqa: E402


def same(a, b, bpp):
    """Equal pictures; 32-bit pixels without their fourth byte."""
    if a == b:
        return True
    return bpp == 4 and len(a) == len(b) and all(a[i::4] == b[i::4] for i in range(3))


def to_ppm(picture, width, height, depth, palette, path):
    """The decoded picture as the screenshot's colours (its bit expansion) in a PPM file."""
    out = bytearray()
    for i in range(width * height):
        if depth == 8:
            out += palette[picture[i] * 3:picture[i] * 3 + 3]
            continue
        if depth == 32:
            b, g, r = picture[i * 4:i * 4 + 3]
        else:
            c = picture[i * 2] | picture[i * 2 + 1] << 8
            b = ((c & 0x1F) * 33) >> 2
            if depth == 15:
                g, r = ((c & 0x3E0) * 33) >> 7, ((c & 0x7C00) * 33) >> 12
            else:
                g, r = ((c & 0x7E0) * 65) >> 9, ((c & 0xF800) * 33) >> 13
        out += bytes((r, g, b))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + bytes(out))


def compare_picture(image, picture, width, height, depth, palette):
    """ImageMagick's count of differing pixels between an image file and a decoded picture."""
    handle, ppm = tempfile.mkstemp(suffix=".ppm")
    os.close(handle)
    try:
        to_ppm(picture, width, height, depth, palette, ppm)
        out = subprocess.run(["compare", "-metric", "AE", image, ppm, "null:"], capture_output=True, text=True)
        return out.stderr.strip()
    finally:
        os.unlink(ppm)


def ffprobe_problems(path, avi, rate):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-count_packets", "-of", "json",
                          path], capture_output=True, text=True)
    if out.returncode != 0:
        return ["ffprobe: " + out.stderr.strip()]
    streams = json.loads(out.stdout)["streams"]
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    problems = []
    frames = len(avi.video_frames())
    if len(video) != 1 or video[0].get("codec_tag_string") != "TKVC" or \
            video[0]["width"] != avi.header["width"] or video[0]["height"] != avi.header["height"] or \
            int(video[0].get("nb_read_packets", -1)) != frames:
        problems.append("ffprobe video stream %r" % (video,))
    if rate:  # -1: any rate
        if len(audio) != 1 or audio[0]["codec_name"] != "pcm_s16le" or audio[0]["channels"] != 2 or \
                (rate > 0 and int(audio[0]["sample_rate"]) != rate):
            problems.append("ffprobe audio stream %r" % (audio,))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("avi")
    parser.add_argument("--raw")
    parser.add_argument("--first", type=int, default=-1,
                        help="the file's frames start at this frame of --raw (a continuation)")
    parser.add_argument("--bpp", type=int, default=1)
    parser.add_argument("--rate", type=int, default=-1)
    parser.add_argument("--ffprobe", action="store_true")
    parser.add_argument("--shot", action="append", default=[],
                        help="N:PNG, a screenshot that must equal decoded frame N")
    parser.add_argument("--depth", type=int, default=8, help="source depth for --shot and --picture")
    parser.add_argument("--picture", help="a PPM file that the last decoded frame must equal")
    args = parser.parse_args()
    avi = Avi(args.avi)
    problems = avi.problems()
    width, height = avi.header["width"], avi.header["height"]
    decoder = TkvcDecoder(width, height)
    frames = avi.video_frames()
    size = width * height * args.bpp
    expected = None
    if args.raw:
        with open(args.raw, "rb") as f:
            expected = f.read()
        first = max(args.first, 0)
        fed = len(expected) // size - first
        if fed < len(frames) or (args.first < 0 and fed != len(frames)):
            problems.append("%d frames fed, %d in the file" % (fed, len(frames)))
        expected = expected[first * size:]
    shots = dict((int(n), png) for n, png in (s.split(":", 1) for s in args.shot))
    for n, (data, key) in enumerate(frames):
        if key != (n % 300 == 0) or key != bool(data[0] & 1):
            problems.append("frame %d: key flag %r, frame flags %02x" % (n, key, data[0]))
        picture = decoder.decode(data)
        if expected is not None and not same(picture, expected[n * size:(n + 1) * size], args.bpp):
            problems.append("frame %d differs" % n)
            break
        if n in shots:
            metric = compare_picture(shots[n], picture, width, height, args.depth, decoder.palette)
            if metric != "0":
                problems.append("screenshot of frame %d: compare says %r" % (n, metric))
    if args.picture and frames:
        metric = compare_picture(args.picture, picture, width, height, args.depth, decoder.palette)
        if metric != "0":
            problems.append("last frame against the picture: compare says %r" % metric)
    if args.rate >= 0 and avi.header["samples_per_second"] != max(args.rate, 1):
        problems.append("sound rate %d" % avi.header["samples_per_second"])
    if args.ffprobe:
        problems += ffprobe_problems(args.avi, avi, args.rate)
    if problems:
        print("FAIL " + os.path.basename(args.avi) + ": " + "; ".join(problems))
        return 1
    print("ok %d frames" % len(frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
