#!/usr/bin/env python3
"""Draws the program's tool icons (PNG, 16 and 32 pixels) from the simple
shapes below, with nothing but the standard library. Run it from this folder
after changing a shape; the PNGs it writes are kept beside it.

Each shape is drawn on a 32 x 32 grid and filled at eight samples a pixel
each way, so that the edges are smooth at both sizes."""
import math
import struct
import zlib

GRID = 32
SAMPLES = 8


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def polygon(*points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                hit = not hit
        return hit
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arc(cx, cy, inner, outer, start, end):
    """A ring between two radii, from angle start to end (degrees, counted
    clockwise from the right on the screen)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not inner <= d <= outer:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start <= a <= end if start <= end else a >= start or a <= end
    return inside


RED, GREEN, BLUE = (200, 40, 40), (40, 150, 60), (40, 90, 190)
DARK, GREY, WHITE = (50, 55, 65), (150, 155, 165), (255, 255, 255)
YELLOW, CYAN = (225, 180, 60), (150, 205, 235)

# Each icon: (shape, colour) pairs, later ones drawn over earlier ones.
ICONS = {
    "play": [(polygon((8, 5), (27, 16), (8, 27)), GREEN)],
    "stop": [(rect(7, 7, 25, 25), RED)],
    "pause": [(rect(7, 6, 14, 26), BLUE), (rect(18, 6, 25, 26), BLUE)],
    "send": [(rect(12, 3, 20, 15), BLUE), (polygon((5, 14), (27, 14), (16, 28)), BLUE)],
    "program": [(rect(12, 17, 20, 29), BLUE), (polygon((5, 18), (27, 18), (16, 4)), BLUE)],
    "reload": [(arc(16, 16, 7, 11.5, 330, 250), GREEN),
               (polygon((19, 2), (29, 9), (18, 14)), GREEN)],
    "info": [(circle(16, 16, 13), BLUE), (circle(16, 9, 2.5), WHITE), (rect(14, 13, 18, 25), WHITE)],
    "save": [(rect(4, 4, 28, 28), BLUE), (rect(9, 4, 23, 13), WHITE), (rect(10, 19, 22, 28), GREY)],
    "open": [(polygon((3, 7), (12, 7), (15, 10), (28, 10), (28, 26), (3, 26)), YELLOW),
             (polygon((3, 26), (8, 14), (31, 14), (28, 26)), (240, 205, 100))],
    "folder": [(polygon((3, 7), (12, 7), (15, 10), (29, 10), (29, 26), (3, 26)), YELLOW),
               (rect(3, 12, 29, 26), (240, 205, 100))],
    "computer": [(rect(3, 4, 29, 22), DARK), (rect(5, 6, 27, 20), CYAN),
                 (rect(13, 22, 19, 25), DARK), (rect(8, 25, 24, 28), DARK)],
    "chip": [(rect(9, 9, 23, 23), DARK)] +
            [(rect(x, 4, x + 2, 9), GREY) for x in (11, 15, 19)] +
            [(rect(x, 23, x + 2, 28), GREY) for x in (11, 15, 19)] +
            [(rect(4, y, 9, y + 2), GREY) for y in (11, 15, 19)] +
            [(rect(23, y, 28, y + 2), GREY) for y in (11, 15, 19)],
    "graphs": [(rect(3, 3, 29, 29), WHITE), (rect(5, 5, 7, 27), DARK), (rect(5, 25, 27, 27), DARK),
               (rect(10, 15, 14, 25), RED), (rect(16, 9, 20, 25), GREEN), (rect(22, 18, 26, 25), BLUE)],
    "details": [(rect(5, 2, 27, 30), GREY), (rect(6, 3, 26, 29), WHITE)] +
               [(rect(9, y, 23, y + 2), DARK) for y in (8, 13, 18, 23)],
}


def render(shapes, size):
    scale = GRID / size
    pixels = bytearray()
    for py in range(size):
        pixels.append(0)  # no PNG filter on this line
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        total[0] += colour[0]
                        total[1] += colour[1]
                        total[2] += colour[2]
                        total[3] += 1
            hits = total[3]
            if hits:
                pixels += bytes([total[0] // hits, total[1] // hits, total[2] // hits,
                                 255 * hits // (SAMPLES * SAMPLES)])
            else:
                pixels += bytes(4)
    return bytes(pixels)


def png(size, data):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    for name, shapes in ICONS.items():
        for size in (16, 32):
            with open(f"{name}-{size}.png", "wb") as out:
                out.write(png(size, render(shapes, size)))
