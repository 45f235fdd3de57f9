#!/usr/bin/env python3
"""Draws the program's icons into resources/icons/ as RGBA PNG files.

    python3 scripts/make_icons.py [output folder]

Every icon is drawn from simple shapes (circles, polygons, thick lines,
rounded boxes) on a grid four times finer than the icon and averaged down, so
that edges are smooth. Only the standard library is used; the same script
always gives the same bytes.
"""

import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


# ---------------------------------------------------------------- shapes
# A shape answers whether a point (icon pixel units, y downwards) lies inside
# it and gives its bounding box (x0, y0, x1, y1).

class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)

    def inside(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r ** 2


class Ellipse:
    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry

    def bbox(self):
        return (self.cx - self.rx, self.cy - self.ry, self.cx + self.rx, self.cy + self.ry)

    def inside(self, x, y):
        return ((x - self.cx) / self.rx) ** 2 + ((y - self.cy) / self.ry) ** 2 <= 1.0


class Box:
    """Axis-aligned box with rounded corners of radius r."""

    def __init__(self, x0, y0, x1, y1, r=0.0):
        self.x0, self.y0, self.x1, self.y1, self.r = x0, y0, x1, y1, r

    def bbox(self):
        return (self.x0, self.y0, self.x1, self.y1)

    def inside(self, x, y):
        if x < self.x0 or x > self.x1 or y < self.y0 or y > self.y1:
            return False
        r = self.r
        if r <= 0:
            return True
        cx = min(max(x, self.x0 + r), self.x1 - r)
        cy = min(max(y, self.y0 + r), self.y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Polygon:
    def __init__(self, points):
        self.points = points

    def bbox(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))

    def inside(self, x, y):
        result = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result


class Line:
    """Thick polyline with round joints and ends."""

    def __init__(self, points, width):
        self.points, self.half = points, width / 2.0

    def bbox(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        h = self.half
        return (min(xs) - h, min(ys) - h, max(xs) + h, max(ys) + h)

    def inside(self, x, y):
        h2 = self.half ** 2
        pts = self.points
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            px, py = ax + t * dx - x, ay + t * dy - y
            if px * px + py * py <= h2:
                return True
        return False


class Ring:
    """Part of an annulus between two angles (degrees, 0 = right, clockwise on screen)."""

    def __init__(self, cx, cy, r_outer, r_inner, start=0.0, end=360.0):
        self.cx, self.cy, self.ro, self.ri = cx, cy, r_outer, r_inner
        self.start, self.end = start, end

    def bbox(self):
        return (self.cx - self.ro, self.cy - self.ro, self.cx + self.ro, self.cy + self.ro)

    def inside(self, x, y):
        d2 = (x - self.cx) ** 2 + (y - self.cy) ** 2
        if d2 > self.ro ** 2 or d2 < self.ri ** 2:
            return False
        if self.end - self.start >= 360.0:
            return True
        a = math.degrees(math.atan2(y - self.cy, x - self.cx)) % 360.0
        s, e = self.start % 360.0, self.end % 360.0
        return s <= a <= e if s <= e else (a >= s or a <= e)


class Minus:
    """The first shape without the second."""

    def __init__(self, shape, hole):
        self.shape, self.hole = shape, hole

    def bbox(self):
        return self.shape.bbox()

    def inside(self, x, y):
        return self.shape.inside(x, y) and not self.hole.inside(x, y)


class Both:
    """Where both shapes are."""

    def __init__(self, shape, other):
        self.shape, self.other = shape, other

    def bbox(self):
        return self.shape.bbox()

    def inside(self, x, y):
        return self.shape.inside(x, y) and self.other.inside(x, y)


class Union:
    def __init__(self, *shapes):
        self.shapes = shapes

    def bbox(self):
        boxes = [s.bbox() for s in self.shapes]
        return (min(b[0] for b in boxes), min(b[1] for b in boxes),
                max(b[2] for b in boxes), max(b[3] for b in boxes))

    def inside(self, x, y):
        return any(s.inside(x, y) for s in self.shapes)


def star(cx, cy, r_outer, r_inner, points=5):
    pts = []
    for i in range(points * 2):
        r = r_outer if i % 2 == 0 else r_inner
        a = math.radians(-90 + i * 180.0 / points)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return Polygon(pts)


# ---------------------------------------------------------------- canvas

def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0, int(text[4:6], 16) / 255.0, alpha)


class Transform:
    """Maps icon coordinates to drawing coordinates: a horizontal squash or
    mirror about a vertical axis (the flip of the tray animation)."""

    def __init__(self, axis_x=0.0, scale_x=1.0):
        self.axis, self.scale = axis_x, scale_x

    def forward_x(self, x):
        return self.axis + (x - self.axis) * self.scale

    def inverse_x(self, x):
        return self.axis + (x - self.axis) / self.scale


IDENTITY = Transform()


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.sw, self.sh = width * SUPERSAMPLE, height * SUPERSAMPLE
        # Premultiplied RGBA per sample.
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.sw * self.sh)]

    def fill(self, shape, colour, transform=IDENTITY):
        r, g, b, a = colour
        x0, y0, x1, y1 = shape.bbox()
        xa, xb = sorted((transform.forward_x(x0), transform.forward_x(x1)))
        sx0 = max(0, int(math.floor(xa * SUPERSAMPLE)))
        sx1 = min(self.sw, int(math.ceil(xb * SUPERSAMPLE)) + 1)
        sy0 = max(0, int(math.floor(y0 * SUPERSAMPLE)))
        sy1 = min(self.sh, int(math.ceil(y1 * SUPERSAMPLE)) + 1)
        for sy in range(sy0, sy1):
            y = (sy + 0.5) / SUPERSAMPLE
            row = sy * self.sw
            for sx in range(sx0, sx1):
                x = transform.inverse_x((sx + 0.5) / SUPERSAMPLE)
                if shape.inside(x, y):
                    p = self.px[row + sx]
                    keep = 1.0 - a
                    p[0] = r * a + p[0] * keep
                    p[1] = g * a + p[1] * keep
                    p[2] = b * a + p[2] * keep
                    p[3] = a + p[3] * keep

    def png(self):
        n = SUPERSAMPLE * SUPERSAMPLE
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)  # filter: none
            for x in range(self.w):
                acc = [0.0, 0.0, 0.0, 0.0]
                for dy in range(SUPERSAMPLE):
                    row = (y * SUPERSAMPLE + dy) * self.sw + x * SUPERSAMPLE
                    for dx in range(SUPERSAMPLE):
                        p = self.px[row + dx]
                        for i in range(4):
                            acc[i] += p[i]
                alpha = acc[3] / n
                if alpha <= 0.0:
                    raw += b"\0\0\0\0"
                    continue
                raw += bytes([
                    min(255, int(round(acc[0] / acc[3] * 255))),
                    min(255, int(round(acc[1] / acc[3] * 255))),
                    min(255, int(round(acc[2] / acc[3] * 255))),
                    min(255, int(round(alpha * 255))),
                ])
        return encode_png(self.w, self.h, bytes(raw))


def encode_png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------- icons
# Shared palette.
OUTLINE = hex_colour("263238")
WHITE = hex_colour("FFFFFF")
HIGHLIGHT = hex_colour("FFFFFF", 0.55)


def bullet(base, rim):
    c = Canvas(16, 16)
    c.fill(Circle(8, 8, 5.6), hex_colour(rim))
    c.fill(Circle(8, 8, 4.6), hex_colour(base))
    c.fill(Ellipse(6.6, 6.3, 2.0, 1.4), HIGHLIGHT)
    return c


def lock_yellow():
    c = Canvas(16, 16)
    shackle = Union(Ring(8, 6.2, 4.3, 2.5, 180, 360), Box(3.7, 6.2, 5.5, 8.5), Box(10.5, 6.2, 12.3, 8.5))
    c.fill(shackle, hex_colour("78909C"))
    c.fill(Union(Ring(8, 6.2, 3.6, 3.1, 180, 360)), hex_colour("CFD8DC"))
    c.fill(Box(2.0, 7.5, 14.0, 15.0, 1.6), hex_colour("9A6B00"))
    c.fill(Box(2.9, 8.4, 13.1, 14.1, 1.0), hex_colour("FBC02D"))
    c.fill(Box(3.2, 8.6, 12.8, 10.0, 0.6), hex_colour("FFE082"))
    c.fill(Circle(8, 10.9, 1.3), hex_colour("5D4037"))
    c.fill(Polygon([(7.4, 11.2), (8.6, 11.2), (9.0, 13.3), (7.0, 13.3)]), hex_colour("5D4037"))
    return c


def star_icon():
    c = Canvas(16, 16)
    c.fill(star(8, 8.6, 7.9, 3.6), hex_colour("E65100"))
    c.fill(star(8, 8.6, 6.4, 2.9), hex_colour("FFC107"))
    c.fill(Ellipse(7.0, 6.6, 1.8, 1.1), HIGHLIGHT)
    return c


def webcam():
    c = Canvas(16, 16)
    c.fill(Box(7.0, 10.5, 9.0, 13.0), hex_colour("546E7A"))
    c.fill(Ellipse(8, 14.2, 4.5, 1.5), hex_colour("37474F"))
    c.fill(Circle(8, 6.6, 6.0), OUTLINE)
    c.fill(Circle(8, 6.6, 5.1), hex_colour("ECEFF1"))
    c.fill(Circle(8, 6.6, 3.5), hex_colour("37474F"))
    c.fill(Circle(8, 6.6, 2.4), hex_colour("1E88E5"))
    c.fill(Circle(8, 6.6, 1.1), hex_colour("0D47A1"))
    c.fill(Circle(7.1, 5.7, 0.8), HIGHLIGHT)
    c.fill(Circle(12.3, 3.6, 0.7), hex_colour("E53935"))
    return c


def iphone():
    c = Canvas(16, 16)
    c.fill(Box(3.8, 0.6, 12.2, 15.4, 2.0), hex_colour("111111"))
    c.fill(Box(4.8, 2.6, 11.2, 12.6, 0.3), hex_colour("42A5F5"))
    c.fill(Polygon([(4.8, 2.6), (11.2, 2.6), (4.8, 8.5)]), hex_colour("90CAF9", 0.7))
    c.fill(Box(6.8, 1.3, 9.2, 1.8, 0.25), hex_colour("616161"))
    c.fill(Circle(8, 14.0, 0.85), hex_colour("9E9E9E"))
    return c


def mass_storage():
    c = Canvas(16, 16)
    # A USB flash drive: metal plug above a rounded body.
    c.fill(Box(5.4, 0.6, 10.6, 6.0, 0.4), hex_colour("607D8B"))
    c.fill(Box(6.0, 1.2, 10.0, 6.0), hex_colour("CFD8DC"))
    c.fill(Box(6.8, 2.2, 7.7, 3.3), hex_colour("455A64"))
    c.fill(Box(8.3, 2.2, 9.2, 3.3), hex_colour("455A64"))
    c.fill(Box(3.8, 5.4, 12.2, 15.4, 1.6), hex_colour("0D47A1"))
    c.fill(Box(4.6, 6.2, 11.4, 14.6, 1.0), hex_colour("1E88E5"))
    c.fill(Box(5.2, 6.6, 6.4, 14.0, 0.5), hex_colour("64B5F6"))
    c.fill(Circle(8.6, 12.8, 0.8), hex_colour("76FF03"))
    return c


def printer():
    c = Canvas(16, 16)
    c.fill(Box(3.6, 0.8, 12.4, 7.0), hex_colour("78909C"))
    c.fill(Box(4.2, 1.4, 11.8, 7.0), WHITE)
    c.fill(Box(1.0, 5.6, 15.0, 12.4, 1.4), OUTLINE)
    c.fill(Box(1.8, 6.4, 14.2, 11.6, 0.8), hex_colour("90A4AE"))
    c.fill(Box(1.8, 6.4, 14.2, 7.6, 0.6), hex_colour("B0BEC5"))
    c.fill(Circle(12.3, 8.6, 0.75), hex_colour("43A047"))
    c.fill(Box(3.6, 10.0, 12.4, 15.4), hex_colour("78909C"))
    c.fill(Box(4.2, 10.6, 11.8, 14.8), WHITE)
    for y in (11.8, 13.3):
        c.fill(Box(5.2, y, 10.8, y + 0.6), hex_colour("90A4AE"))
    return c


def bluetooth():
    c = Canvas(16, 16)
    c.fill(Ellipse(8, 8, 5.9, 7.6), hex_colour("0D47A1"))
    c.fill(Ellipse(8, 8, 5.0, 6.8), hex_colour("1976D2"))
    rune = [(4.9, 5.3), (10.6, 10.6), (8.0, 13.1), (8.0, 2.9), (10.6, 5.4), (4.9, 10.7)]
    c.fill(Line(rune, 1.3), WHITE)
    return c


def keyboard():
    c = Canvas(16, 16)
    c.fill(Box(0.4, 3.6, 15.6, 12.8, 1.4), OUTLINE)
    c.fill(Box(1.1, 4.3, 14.9, 12.1, 0.9), hex_colour("546E7A"))
    key = hex_colour("ECEFF1")
    for row, y in enumerate((5.1, 7.3)):
        for i in range(6):
            x = 1.9 + i * 2.1 + (0.6 if row else 0.0)
            if x + 1.5 <= 14.3:
                c.fill(Box(x, y, x + 1.5, y + 1.5, 0.3), key)
    c.fill(Box(1.9, 9.5, 3.4, 11.0, 0.3), key)
    c.fill(Box(4.0, 9.5, 12.0, 11.0, 0.3), key)
    c.fill(Box(12.6, 9.5, 14.1, 11.0, 0.3), key)
    return c


def mouse():
    c = Canvas(16, 16)
    c.fill(Line([(8.0, 3.6), (8.0, 2.2), (9.6, 1.2), (12.4, 1.6)], 0.9), hex_colour("455A64"))
    c.fill(Ellipse(8, 9.6, 4.9, 6.0), OUTLINE)
    c.fill(Ellipse(8, 9.6, 4.1, 5.2), hex_colour("ECEFF1"))
    c.fill(Minus(Ellipse(8, 9.6, 4.1, 5.2), Box(0, 8.4, 16, 16)), hex_colour("CFD8DC"))
    c.fill(Box(7.7, 4.4, 8.3, 8.4), OUTLINE)
    c.fill(Both(Box(3.9, 8.1, 12.1, 8.6), Ellipse(8, 9.6, 4.1, 5.2)), OUTLINE)
    c.fill(Box(7.3, 5.3, 8.7, 7.5, 0.6), hex_colour("1E88E5"))
    return c


def connect():
    c = Canvas(16, 16)
    # Plug (left) about to meet its socket (right), each with its cable.
    c.fill(Box(0.0, 7.1, 2.4, 8.9), hex_colour("2E7D32"))
    c.fill(Box(13.6, 7.1, 16.0, 8.9), hex_colour("455A64"))
    c.fill(Box(1.8, 3.8, 7.0, 12.2, 1.2), hex_colour("1B5E20"))
    c.fill(Box(2.5, 4.5, 6.3, 11.5, 0.7), hex_colour("43A047"))
    c.fill(Box(2.8, 4.8, 6.0, 6.0, 0.4), hex_colour("81C784"))
    c.fill(Box(6.6, 5.6, 9.4, 6.8), hex_colour("78909C"))
    c.fill(Box(6.6, 9.2, 9.4, 10.4), hex_colour("78909C"))
    c.fill(Box(9.8, 3.8, 14.2, 12.2, 1.2), hex_colour("263238"))
    c.fill(Box(10.5, 4.5, 13.5, 11.5, 0.7), hex_colour("78909C"))
    c.fill(Box(10.5, 5.6, 11.8, 6.8), hex_colour("263238"))
    c.fill(Box(10.5, 9.2, 11.8, 10.4), hex_colour("263238"))
    return c


def audio():
    c = Canvas(16, 16)
    cone = Polygon([(1.2, 5.6), (4.4, 5.6), (8.6, 1.8), (8.6, 14.2), (4.4, 10.4), (1.2, 10.4)])
    c.fill(cone, OUTLINE)
    c.fill(Polygon([(2.0, 6.4), (4.8, 6.4), (7.8, 3.6), (7.8, 12.4), (4.8, 9.6), (2.0, 9.6)]),
           hex_colour("78909C"))
    c.fill(Ring(8.6, 8, 3.7, 2.6, 300, 60), hex_colour("1E88E5"))
    c.fill(Ring(8.6, 8, 6.4, 5.3, 305, 55), hex_colour("1E88E5"))
    return c


def monitor_link():
    c = Canvas(16, 16)
    c.fill(Box(6.2, 11.0, 9.8, 13.6), hex_colour("546E7A"))
    c.fill(Box(3.8, 13.2, 12.2, 14.9, 0.7), hex_colour("37474F"))
    c.fill(Box(0.5, 1.2, 15.5, 11.8, 1.2), OUTLINE)
    c.fill(Box(1.6, 2.3, 14.4, 10.7, 0.3), hex_colour("42A5F5"))
    c.fill(Polygon([(1.6, 2.3), (14.4, 2.3), (1.6, 8.0)]), hex_colour("90CAF9", 0.55))
    # Two chain links across the screen.
    c.fill(Minus(Box(3.2, 4.4, 9.0, 8.6, 2.1), Box(4.3, 5.5, 7.9, 7.5, 1.0)), WHITE)
    c.fill(Minus(Box(7.0, 4.4, 12.8, 8.6, 2.1), Box(8.1, 5.5, 11.7, 7.5, 1.0)), hex_colour("1B5E20"))
    c.fill(Box(7.0, 5.5, 8.1, 7.5), WHITE)
    return c


def smartcard():
    c = Canvas(16, 16)
    c.fill(Box(0.6, 2.8, 15.4, 13.2, 1.4), hex_colour("1565C0"))
    c.fill(Box(1.4, 3.6, 14.6, 12.4, 0.8), hex_colour("E3F2FD"))
    c.fill(Box(2.6, 5.6, 7.2, 10.0, 0.8), hex_colour("8D6E00"))
    c.fill(Box(3.1, 6.1, 6.7, 9.5, 0.5), hex_colour("FFCA28"))
    c.fill(Box(3.1, 7.6, 6.7, 8.0), hex_colour("8D6E00"))
    c.fill(Box(4.7, 6.1, 5.1, 9.5), hex_colour("8D6E00"))
    for y in (6.0, 8.0, 10.0):
        c.fill(Box(8.6, y, 13.2 if y < 10 else 11.4, y + 0.8, 0.3), hex_colour("90A4AE"))
    return c


def sign_error():
    c = Canvas(24, 24)
    c.fill(Circle(12, 12, 11.2), hex_colour("B71C1C"))
    c.fill(Circle(12, 12, 10.0), hex_colour("E53935"))
    c.fill(Ellipse(10, 8, 6.5, 4.0), hex_colour("FFFFFF", 0.18))
    c.fill(Line([(7.6, 7.6), (16.4, 16.4)], 2.8), WHITE)
    c.fill(Line([(16.4, 7.6), (7.6, 16.4)], 2.8), WHITE)
    return c


def sign_warning():
    c = Canvas(24, 24)
    c.fill(Line([(12, 2.2), (22.2, 20.6), (1.8, 20.6), (12, 2.2)], 2.6), hex_colour("E65100"))
    c.fill(Polygon([(12, 2.2), (22.2, 20.6), (1.8, 20.6)]), hex_colour("E65100"))
    c.fill(Polygon([(12, 4.4), (20.3, 19.4), (3.7, 19.4)]), hex_colour("FFC107"))
    c.fill(Polygon([(10.7, 8.4), (13.3, 8.4), (12.7, 14.9), (11.3, 14.9)]), hex_colour("212121"))
    c.fill(Circle(12, 17.3, 1.3), hex_colour("212121"))
    return c


def sign_info():
    c = Canvas(24, 24)
    c.fill(Circle(12, 12, 11.2), hex_colour("0D47A1"))
    c.fill(Circle(12, 12, 10.0), hex_colour("1E88E5"))
    c.fill(Ellipse(10, 8, 6.5, 4.0), hex_colour("FFFFFF", 0.18))
    c.fill(Circle(12, 6.9, 1.6), WHITE)
    c.fill(Box(10.6, 9.8, 13.4, 18.2, 0.5), WHITE)
    c.fill(Box(9.4, 9.8, 13.4, 11.0, 0.4), WHITE)
    c.fill(Box(9.4, 17.0, 14.6, 18.2, 0.4), WHITE)
    return c


def usb_tile(scale_x=1.0, shade=0.0):
    """The program icon: the USB trident on a blue tile. scale_x squashes the
    tile about its middle (negative: seen from behind) for the tray flip."""
    c = Canvas(128, 128)
    t = Transform(64.0, scale_x)
    dark = 1.0 - shade
    def tone(text):
        r, g, b, a = hex_colour(text)
        return (r * dark, g * dark, b * dark, a)
    c.fill(Box(6, 6, 122, 122, 24), tone("0D3C8C"), t)
    c.fill(Box(10, 10, 118, 118, 20), tone("1E6FD9"), t)
    c.fill(Polygon([(10, 30), (30, 10), (98, 10), (10, 98)]), (1, 1, 1, 0.10 * dark), t)
    trident = tone("FFFFFF")
    c.fill(Line([(64, 30), (64, 92)], 9), trident, t)
    c.fill(Polygon([(64, 13), (77, 35), (51, 35)]), trident, t)
    c.fill(Line([(64, 84), (38, 66), (38, 52)], 8), trident, t)
    c.fill(Circle(38, 45, 8.5), trident, t)
    c.fill(Line([(64, 74), (90, 58), (90, 46)], 8), trident, t)
    c.fill(Box(81, 30, 99, 47), trident, t)
    c.fill(Circle(64, 101, 12), trident, t)
    return c


ICONS = {
    "usb.png": lambda: usb_tile(),
    "usb_vert1.png": lambda: usb_tile(0.55, 0.15),
    "usb_vert2.png": lambda: usb_tile(0.12, 0.35),
    "usb_vert3.png": lambda: usb_tile(-0.55, 0.15),
    "bullet_red.png": lambda: bullet("E53935", "8E1B1B"),
    "bullet_orange.png": lambda: bullet("FB8C00", "A04E00"),
    "bullet_green.png": lambda: bullet("43A047", "1B5E20"),
    "lock_yellow.png": lock_yellow,
    "star.png": star_icon,
    "webcam.png": webcam,
    "iphone.png": iphone,
    "mass_storage.png": mass_storage,
    "printer.png": printer,
    "bluetooth.png": bluetooth,
    "keyboard.png": keyboard,
    "mouse.png": mouse,
    "connect.png": connect,
    "audio.png": audio,
    "monitor_link.png": monitor_link,
    "smartcard.png": smartcard,
    "sign-error-icon.png": sign_error,
    "sign-warning-icon.png": sign_warning,
    "sign-info-icon.png": sign_info,
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, draw in ICONS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().png())


if __name__ == "__main__":
    main()
