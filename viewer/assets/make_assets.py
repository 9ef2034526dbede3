#!/usr/bin/env python3
"""Draws the viewer's pictures and writes them in the formats the window expects.

background.bmp: the window's background, 640 x 480, 8 bits per pixel, 65 palette entries,
uncompressed, rows bottom-up (307,514 bytes). The window shows its top-left 565 x 307 pixels.
probix.ico: the program's icon, a 32 x 32 and a 16 x 16 image at 4 bits per pixel (1,078 bytes).
probix.png: the icon's 32 x 32 image for the desktop entry (icon themes take PNG, not ICO).
hicolor/: the icon theme's other sizes, each one of the two images enlarged by a whole factor,
every pixel a square block (16: the 16 x 16 image; 48: it three times; 64, 128, 256: the 32 x 32
image two, four and eight times), and scalable/apps/probix.svg, the 32 x 32 image as squares.

The pictures are drawn from code so that they can be made again: python3 make_assets.py [DIR]
(default: the folder of this script). Only the standard library is used.
"""

import math
import os
import struct
import sys
import zlib

BACKGROUND_SIZE = (640, 480)
BACKGROUND_BYTES = 307_514
ICON_BYTES = 1_078

# Palette of the background: 64 shades of a pale dawn sky, then one trace colour for the circuit
# lines. None of them is one of the label colours (pure blue, dark blue, red, dark red), so the
# captions stay readable and can be told from the picture.
SKY_TOP = (250, 246, 226)
SKY_BOTTOM = (186, 210, 236)
TRACE = (150, 178, 214)


def background_palette():
    palette = []
    for i in range(64):
        t = i / 63
        palette.append(tuple(round(a + (b - a) * t) for a, b in zip(SKY_TOP, SKY_BOTTOM)))
    palette.append(TRACE)
    return palette


def background_pixels():
    """Rows top to bottom of palette indices: a soft diagonal sky with a faint circuit board."""
    width, height = BACKGROUND_SIZE
    rows = []
    for y in range(height):
        row = bytearray(width)
        for x in range(width):
            # Diagonal shading with a slow ripple, kept to the 64 sky shades.
            t = (0.65 * y / height + 0.35 * x / width) + 0.03 * math.sin(x / 37.0 + y / 53.0)
            row[x] = max(0, min(63, int(t * 64)))
        rows.append(row)

    def trace_h(y, x0, x1):
        for x in range(max(0, x0), min(width, x1 + 1)):
            rows[y][x] = 64

    def trace_v(x, y0, y1):
        for y in range(max(0, y0), min(height, y1 + 1)):
            rows[y][x] = 64

    def pad(cx, cy, r):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if 0 <= x < width and 0 <= y < height and (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    rows[y][x] = 64

    # Circuit traces: horizontal runs that turn down at a right angle and end in a round pad.
    for k in range(12):
        y = 24 + 38 * k
        x0 = (k * 53) % 90
        x1 = 180 + (k * 97) % 400
        trace_h(y, x0, x1)
        trace_v(x1, y, min(height - 1, y + 19))
        pad(x1, min(height - 1, y + 19), 3)
        pad(x0, y, 2)

    # A chip outline with its pins, low on the left.
    cx, cy, w, h = 60, 420, 90, 34
    trace_h(cy, cx, cx + w)
    trace_h(cy + h, cx, cx + w)
    trace_v(cx, cy, cy + h)
    trace_v(cx + w, cy, cy + h)
    for px in range(cx + 6, cx + w - 3, 9):
        trace_v(px, cy - 6, cy - 1)
        trace_v(px, cy + h + 1, cy + h + 6)
    return rows


def bmp_file(width, height, palette, rows):
    """A BITMAPFILEHEADER, a BITMAPINFOHEADER, the colour table and the rows bottom-up."""
    stride = (width + 3) & ~3
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    pixels = b"".join(bytes(row) + bytes(stride - width) for row in reversed(rows))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 3780, 3780,
                       len(palette), len(palette))
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + table + pixels


# The 16 colours of the standard VGA palette, in their usual order.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREY, LIGHT_GREY, WHITE = 0, 8, 7, 15
NAVY, BLUE, CYAN, YELLOW, RED, GREEN = 4, 12, 14, 11, 9, 10


def icon_picture(size):
    """A small monitor whose screen shows a rising bar chart; None marks transparent pixels."""
    s = size / 32
    pic = [[None] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):
        for y in range(round(y0 * s), round(y1 * s)):
            for x in range(round(x0 * s), round(x1 * s)):
                pic[y][x] = colour

    box(2, 3, 30, 24, DARK_GREY)       # case
    box(3, 4, 29, 23, LIGHT_GREY)
    box(5, 6, 27, 21, NAVY)            # screen
    box(13, 24, 19, 27, DARK_GREY)     # neck
    box(7, 27, 25, 30, LIGHT_GREY)     # foot
    box(7, 29, 25, 30, DARK_GREY)
    for i, (height, colour) in enumerate([(4, GREEN), (7, CYAN), (10, YELLOW), (13, RED)]):
        x0 = 7 + 5 * i
        box(x0, 20 - height, x0 + 3, 20, colour)
    if size >= 32:
        for x in range(6, 27):         # the screen's top edge catches the light
            pic[6][x] = BLUE
    return pic


def icon_image(size):
    """One icon image: BITMAPINFOHEADER (double height), 16-colour table, XOR then AND mask."""
    pic = icon_picture(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pic):
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, colour in enumerate(row):
            index = BLACK if colour is None else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0,
                       16, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    return info + table + bytes(xor) + bytes(mask)


def ico_file(sizes):
    images = [icon_image(size) for size in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


# The theme's sizes: which of the icon's two images each enlarges, and by how much.
THEME_SIZES = {16: (16, 1), 48: (16, 3), 64: (32, 2), 128: (32, 4), 256: (32, 8)}


def png_file(size, factor=1):
    """The icon picture as an 8-bit RGBA PNG, transparent where the icon's mask is; each pixel
    of the picture becomes a `factor` x `factor` block."""
    rows = b""
    for row in icon_picture(size):
        line = b"".join(
            (bytes((0, 0, 0, 0)) if colour is None else bytes(VGA[colour] + (255,))) * factor
            for colour in row)
        rows += (b"\x00" + line) * factor
    size *= factor

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def svg_file(size):
    """The icon picture as squares on a grid of `size`, runs of one colour along a row joined."""
    shapes = []
    for y, row in enumerate(icon_picture(size)):
        x = 0
        while x < size:
            colour = row[x]
            end = x + 1
            while end < size and row[end] == colour:
                end += 1
            if colour is not None:
                shapes.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>'
                              % ((x, y, end - x) + VGA[colour]))
            x = end
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
            'shape-rendering="crispEdges">\n%s\n</svg>\n'
            % (size, size, size, size, "\n".join(shapes))).encode("ascii")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    background = bmp_file(*BACKGROUND_SIZE, background_palette(), background_pixels())
    icon = ico_file([32, 16])
    assert len(background) == BACKGROUND_BYTES, len(background)
    assert len(icon) == ICON_BYTES, len(icon)
    with open(os.path.join(out, "background.bmp"), "wb") as f:
        f.write(background)
    with open(os.path.join(out, "probix.ico"), "wb") as f:
        f.write(icon)
    with open(os.path.join(out, "probix.png"), "wb") as f:
        f.write(png_file(32))
    theme = os.path.join(out, "hicolor")
    for size, (image, factor) in THEME_SIZES.items():
        write(os.path.join(theme, "%dx%d" % (size, size), "apps", "probix.png"),
              png_file(image, factor))
    write(os.path.join(theme, "scalable", "apps", "probix.svg"), svg_file(32))


if __name__ == "__main__":
    main()
