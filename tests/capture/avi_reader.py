"""Reads a capture AVI file from its layout: the 500-byte header area, the chunks behind
"movi" and the idx1 index. Knows nothing of the writer; fields are read by their offsets."""
import struct


class AviError(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Avi:
    """header: the fields a reader needs; chunks: (code, data, offset from "movi");
    index: (code, flags, offset, size)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        if len(data) < 500 or data[0:4] != b"RIFF" or data[8:12] != b"AVI ":
            raise AviError("not a RIFF AVI file")
        if data[496:500] != b"movi" or data[488:492] != b"LIST":
            raise AviError("no movi list at 488")
        self.riff_size = u32(data, 4)
        self.header = {
            "usec_per_frame": u32(data, 32), "flags": u32(data, 44), "frames": u32(data, 48),
            "streams": u32(data, 56), "width": u32(data, 64), "height": u32(data, 68),
            "video_type": data[108:112], "video_handler": data[112:116],
            "video_scale": u32(data, 128), "video_rate": u32(data, 132),
            "video_length": u32(data, 140), "compression": data[188:192],
            "audio_type": data[232:236], "audio_scale": u32(data, 252),
            "audio_rate": u32(data, 256), "audio_length": u32(data, 264),
            "format": u16(data, 296), "channels": u16(data, 298),
            "samples_per_second": u32(data, 300), "bits": u16(data, 310),
        }
        movi_end = 496 + u32(data, 492)
        self.chunks = []
        at = 500
        while at < movi_end:
            code, size = data[at:at + 4], u32(data, at + 4)
            if at + 8 + size > movi_end:
                raise AviError("chunk at %d runs past movi" % at)
            if size & 1 and data[at + 8 + size] != 0:
                raise AviError("pad byte of chunk at %d is not zero" % at)
            self.chunks.append((code, data[at + 8:at + 8 + size], at - 496))
            at += 8 + size + (size & 1)
        if at != movi_end or data[at:at + 4] != b"idx1":
            raise AviError("no idx1 behind movi")
        count = u32(data, at + 4) // 16
        self.index = [struct.unpack_from("<4sIII", data, at + 8 + 16 * i) for i in range(count)]
        if at + 8 + 16 * count != len(data):
            raise AviError("bytes behind the index")

    def video_frames(self):
        """The 00dc chunks' data with their key flags from the index."""
        keys = [flags & 0x10 != 0 for code, flags, _, _ in self.index if code == b"00dc"]
        frames = [data for code, data, _ in self.chunks if code == b"00dc"]
        return list(zip(frames, keys))

    def sound(self):
        return b"".join(data for code, data, _ in self.chunks if code == b"01wb")

    def problems(self):
        """What a reader would find wrong between the chunks, the index and the header."""
        out = []
        if self.riff_size != len(self.data) - 8:
            out.append("RIFF size %d, file %d" % (self.riff_size, len(self.data)))
        entries = [(code, offset, len(data)) for code, data, offset in self.chunks]
        if entries != [(code, offset, size) for code, _, offset, size in self.index]:
            out.append("index does not match the chunks")
        frames = len(self.video_frames())
        if self.header["frames"] != frames or self.header["video_length"] != frames:
            out.append("header counts %d frames, file holds %d" % (self.header["frames"], frames))
        if self.header["audio_length"] * 4 != len(self.sound()):
            out.append("header counts %d sound frames" % self.header["audio_length"])
        return out
