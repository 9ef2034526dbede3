#!/usr/bin/env python3
"""Draws the control's bitmaps and writes them as uncompressed Windows BMP files.

    toolbox.bmp  resource 1    24 x 24, 4 bits per pixel   the toolbox picture
    banner.bmp   resource 201  293 x 30, 4 bits per pixel  the banner
    face.bmp     resource 202  27 x 27, 8 bits per pixel   the face the control draws

Run it from anywhere: python3 control/resources/make_bitmaps.py [output folder]. The output is
the same on every run, so the committed files can be checked against it.
"""

import os
import struct
import sys

# The 16 colours of the standard VGA palette, as (red, green, blue).
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, DARK_GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)

# 256 colours: the VGA 16, a 6 x 6 x 6 colour cube, then a ramp of greys.
PALETTE_256 = list(VGA)
PALETTE_256 += [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
PALETTE_256 += [(8 + i * 6, 8 + i * 6, 8 + i * 6) for i in range(256 - len(PALETTE_256))]


def cube(r, g, b):
    """Index of a colour of the cube, each component 0..5."""
    return 16 + r * 36 + g * 6 + b


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, left, top, right, bottom, colour):
        """Fills [left, right) x [top, bottom)."""
        for y in range(top, bottom):
            for x in range(left, right):
                self.put(x, y, colour)

    def frame(self, left, top, right, bottom, colour):
        for x in range(left, right):
            self.put(x, top, colour)
            self.put(x, bottom - 1, colour)
        for y in range(top, bottom):
            self.put(left, y, colour)
            self.put(right - 1, y, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def ring(self, cx, cy, radius, colour):
        for y in range(cy - radius - 1, cy + radius + 2):
            for x in range(cx - radius - 1, cx + radius + 2):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if abs(d - radius) < 0.6:
                    self.put(x, y, colour)

    def disc(self, cx, cy, radius, colour):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)


def write_bmp(path, canvas, bits, palette):
    stride = (canvas.width * bits + 31) // 32 * 4
    rows = []
    for y in reversed(range(canvas.height)):  # bottom-up
        row = bytearray(stride)
        for x, index in enumerate(canvas.pixels[y]):
            if bits == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (0 if x % 2 else 4)
        rows.append(bytes(row))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, bits, 0,
                       stride * canvas.height, 3780, 3780, len(palette), 0)
    offset = 14 + len(info) + len(colours)
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + colours + data)


def face():
    """A monitor showing a load graph, with a magnifying glass over its corner."""
    c = Canvas(27, 27, SILVER)
    c.rect(2, 2, 23, 18, GREY)             # the monitor's case
    c.frame(2, 2, 23, 18, BLACK)
    c.rect(4, 4, 21, 15, cube(0, 0, 2))    # the screen
    for x, height in zip(range(5, 20, 2), (3, 5, 4, 7, 6, 8, 5, 9)):
        c.rect(x, 14 - height, x + 1, 14, cube(1, 5, 1))
    c.line(5, 12, 10, 8, cube(5, 5, 0))
    c.line(10, 8, 14, 10, cube(5, 5, 0))
    c.line(14, 10, 19, 5, cube(5, 5, 0))
    c.rect(10, 18, 15, 21, GREY)           # the stand
    c.rect(6, 21, 19, 23, BLACK)
    c.rect(7, 21, 18, 22, cube(3, 3, 3))
    c.disc(20, 18, 4, cube(4, 5, 5))       # the glass
    c.ring(20, 18, 4, NAVY)
    c.line(23, 21, 26, 25, cube(3, 1, 0))  # its handle
    c.line(23, 22, 25, 26, cube(3, 1, 0))
    return c


def toolbox():
    """The face, simplified for a 16-colour toolbox button."""
    c = Canvas(24, 24, SILVER)
    c.rect(2, 2, 20, 16, GREY)
    c.frame(2, 2, 20, 16, BLACK)
    c.rect(4, 4, 18, 13, NAVY)
    for x, height in zip(range(5, 17, 2), (2, 4, 3, 6, 5, 7)):
        c.rect(x, 12 - height, x + 1, 12, GREEN)
    c.rect(9, 16, 13, 18, GREY)
    c.rect(5, 18, 17, 20, BLACK)
    c.disc(17, 16, 3, CYAN)
    c.ring(17, 16, 3, BLUE)
    c.line(19, 19, 22, 22, DARK_RED)
    return c


# A 5 x 7 font for the banner's letters.
FONT = {
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    " ": ["00000"] * 7,
}


def banner():
    """The product's name beside a row of load bars, on a navy strip."""
    c = Canvas(293, 30, NAVY)
    c.rect(0, 0, 293, 2, BLUE)
    c.rect(0, 28, 293, 30, BLUE)
    x = 10
    for letter in "PROBIX":
        for row, bits in enumerate(FONT[letter]):
            for column, bit in enumerate(bits):
                if bit == "1":
                    c.rect(x + column * 2, 8 + row * 2, x + column * 2 + 2, 8 + row * 2 + 2, WHITE)
        x += 14
    heights = [6, 9, 7, 12, 10, 15, 11, 18, 14, 20, 16, 13, 17, 21, 19, 15, 12, 16, 20, 18]
    for i, height in enumerate(heights):
        left = 110 + i * 9
        colour = GREEN if height < 14 else YELLOW if height < 19 else RED
        c.rect(left, 25 - height, left + 6, 25, colour)
    c.line(110, 24, 288, 24, CYAN)
    return c


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_bmp(os.path.join(folder, "toolbox.bmp"), toolbox(), 4, VGA)
    write_bmp(os.path.join(folder, "banner.bmp"), banner(), 4, VGA)
    write_bmp(os.path.join(folder, "face.bmp"), face(), 8, PALETTE_256)


if __name__ == "__main__":
    main()
