"""A TKVC decoder written from the codec's frame format: a flags byte (bit 0 key frame,
bit 1 palette changed), on key frames six header bytes (0, 1, 1, format, 16, 16), then
deflate data that continues from the last key frame and ends in a sync flush. Key payload:
the palette (format 4) and the rows; delta payload: the palette XOR, two vector bytes per
16 x 16 block (dx * 2 with bit 0 = XOR data follows, dy * 2), padding to a multiple of 4
from the payload start, then the XOR data of the flagged blocks in block order."""
import zlib

BYTES_PER_PIXEL = {4: 1, 5: 2, 6: 2, 8: 4}
BORDER = 16


class TkvcError(Exception):
    pass


def signed(b):
    return b - 256 if b >= 128 else b


class TkvcDecoder:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.inflater = None
        self.format = None
        self.palette = bytes(768)

    def _set_format(self, fmt):
        if fmt not in BYTES_PER_PIXEL:
            raise TkvcError("format %d" % fmt)
        self.format, self.bpp = fmt, BYTES_PER_PIXEL[fmt]
        self.pitch = (self.width + 2 * BORDER) * self.bpp
        size = (self.height + 2 * BORDER) * self.pitch
        self.frame = bytearray(size)  # pixels outside the picture stay zero
        self.blocks = []
        for by in range(0, self.height, 16):
            for bx in range(0, self.width, 16):
                self.blocks.append((bx, by, min(16, self.width - bx), min(16, self.height - by)))

    def _at(self, x, y):
        return (BORDER + y) * self.pitch + (BORDER + x) * self.bpp

    def decode(self, data):
        """Decodes one compressed frame; gives the picture as rows of width x bpp bytes."""
        flags = data[0]
        if flags & 1:
            if tuple(data[1:4]) != (0, 1, 1) or tuple(data[5:7]) != (16, 16):
                raise TkvcError("key frame header %r" % bytes(data[1:7]))
            if data[4] != self.format:
                self._set_format(data[4])
            self.inflater = zlib.decompressobj()
            payload = self.inflater.decompress(data[7:])
        else:
            if self.inflater is None:
                raise TkvcError("delta frame before a key frame")
            payload = self.inflater.decompress(data[1:])
        at = 0
        row_bytes = self.width * self.bpp
        if flags & 1:
            if self.format == 4:
                self.palette, at = payload[:768], 768
            for y in range(self.height):
                o = self._at(0, y)
                self.frame[o:o + row_bytes] = payload[at:at + row_bytes]
                at += row_bytes
        else:
            if flags & 2:
                self.palette = bytes(a ^ b for a, b in zip(self.palette, payload[:768]))
                at = 768
            vectors = payload[at:at + 2 * len(self.blocks)]
            at += 2 * len(self.blocks)
            at = (at + 3) & ~3
            previous = bytes(self.frame)
            for i, (bx, by, bw, bh) in enumerate(self.blocks):
                first, second = vectors[2 * i], vectors[2 * i + 1]
                dx, dy = signed(first & 0xFE) // 2, signed(second) // 2
                n = bw * self.bpp
                for y in range(bh):
                    src = self._at(bx + dx, by + y + dy)
                    dst = self._at(bx, by + y)
                    ref = previous[src:src + n]
                    if first & 1:
                        xor = int.from_bytes(payload[at:at + n], "little")
                        ref = (int.from_bytes(ref, "little") ^ xor).to_bytes(n, "little")
                        at += n
                    self.frame[dst:dst + n] = ref
        if at > len(payload):
            raise TkvcError("payload of %d bytes, %d needed" % (len(payload), at))
        return b"".join(bytes(self.frame[self._at(0, y):self._at(0, y) + row_bytes])
                        for y in range(self.height))
