"""The picture of guest/winpat.asm, computed independently of the guest (the window and
capture tests compare against it)."""


def source_picture(path):
    """The guest's picture as a 320x200 PPM: the bars, the edge details and the DAC
    colours (6-bit values times 4), computed independently of the guest."""
    width, height = 320, 200
    corners = {(0, 0): 44, (width - 1, 0): 45, (0, height - 1): 46, (width - 1, height - 1): 47}

    def index(x, y):
        colour = 1 + (x // 20) % 15 + 16 * ((y // 25) % 2)
        if y == 0 and x % 2 == 0:
            colour = 40
        if y == height - 1 and x % 2 == 0:
            colour = 41
        if x == 0 and y % 2 == 0:
            colour = 42
        if x == width - 1 and y % 2 == 0:
            colour = 43
        return corners.get((x, y), colour)

    def rgb(i):
        return bytes([((i * 5) & 63) * 4, ((i * 13 + 7) & 63) * 4, ((i * 21 + 14) & 63) * 4])

    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(b"".join(rgb(index(x, y)) for y in range(height) for x in range(width)))
