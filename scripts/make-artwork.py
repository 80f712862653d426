#!/usr/bin/env python3
"""Draws the program's own artwork into resources/ (plain Python, no image library).

Run it again after changing a picture here; the PNG files it writes are committed.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")


def write_png(path, width, height, pixel, alpha=False):
    """pixel(x, y) -> (r, g, b), or (r, g, b, a) with `alpha`; writes an 8-bit RGB(A) PNG."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def cover_placeholder(x, y):
    # A record on a soft blue ground: grooves, a label and a light sheen.
    size = 240
    cx, cy = size / 2, size / 2
    ground = mix((232, 238, 250), (200, 214, 240), (x + y) / (2 * size))
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    if d > 96:
        return ground
    edge = max(0.0, min(1.0, 96 - d))  # anti-aliased rim
    if d < 30:
        label = (85, 118, 189) if d > 5 else (245, 247, 252)
        return mix(ground, label, edge)
    groove = 0.5 + 0.5 * math.cos(d * 1.7)
    disc = mix((38, 44, 58), (58, 66, 84), groove * 0.6)
    angle = math.atan2(y - cy, x - cx)
    sheen = max(0.0, math.cos(2 * (angle + 0.8))) ** 6
    disc = mix(disc, (150, 165, 200), sheen * 0.45)
    return mix(ground, disc, edge)


# Pixels per picture point: 2 for the sharp copies ("@2x") of the pictures that screens
# with scaling show.
SCALE = 1


class Canvas:
    """An RGB picture drawn with anti-aliased shapes (coverage from 4 x 4 samples).

    Coordinates are picture points; the canvas holds SCALE x SCALE pixels for each."""

    def __init__(self, width, height, colour):
        self.s = SCALE
        self.width, self.height = width, height
        self.pw, self.ph = width * self.s, height * self.s
        self.px = [[tuple(colour) for _ in range(self.pw)] for _ in range(self.ph)]

    def fill(self, x0, y0, x1, y1, colour):
        s = self.s
        for y in range(max(0, y0 * s), min(self.ph, y1 * s)):
            for x in range(max(0, x0 * s), min(self.pw, x1 * s)):
                self.px[y][x] = tuple(colour)

    def shape(self, inside, colour, box=None):
        """Blends `colour` where inside(x, y) holds, by the share of samples inside."""
        s = self.s
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        for y in range(max(0, y0 * s), min(self.ph, y1 * s)):
            for x in range(max(0, x0 * s), min(self.pw, x1 * s)):
                hits = sum(inside((x + (i + 0.5) / 4) / s, (y + (j + 0.5) / 4) / s) for i in range(4) for j in range(4))
                if hits:
                    self.px[y][x] = mix(self.px[y][x], colour, hits / 16)

    def paste(self, other, ox, oy):
        for y in range(other.ph):
            for x in range(other.pw):
                self.px[oy * self.s + y][ox * self.s + x] = other.px[y][x]

    def save(self, name):
        write_png(os.path.join(OUT, name), self.pw, self.ph, lambda x, y: self.px[y][x])


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def line(canvas, a, b, width, colour):
    canvas.shape(lambda x, y: segment_distance(x, y, *a, *b) <= width / 2, colour)


def rounded(x0, y0, x1, y1, r):
    """inside(x, y) of a rounded rectangle."""
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return math.hypot(x - cx, y - cy) <= r
    return inside


def strip(frames):
    """Puts equal frames side by side, left to right."""
    out = Canvas(frames[0].width * len(frames), frames[0].height, (0, 0, 0))
    for i, frame in enumerate(frames):
        out.paste(frame, i * frame.width, 0)
    return out


# Title-bar buttons: a glyph in 59, 77, 98 on white, light blue when hovered or pressed.
TITLE_FACES = [(255, 255, 255), (232, 240, 255), (210, 226, 255), (255, 255, 255), (255, 255, 255)]
GLYPH = (59, 77, 98)
GREY = (170, 176, 186)


def title_strip(glyph):
    frames = []
    for i, face in enumerate(TITLE_FACES):
        c = Canvas(40, 40, face)
        glyph(c, GREY if i >= 3 else GLYPH)
        frames.append(c)
    return strip(frames)


def cross(c, colour):
    line(c, (14.5, 14.5), (25.5, 25.5), 1.6, colour)
    line(c, (25.5, 14.5), (14.5, 25.5), 1.6, colour)


def square(c, colour):
    outer = rounded(14.5, 14.5, 25.5, 25.5, 0.5)
    inner = rounded(16, 16, 24, 24, 0.1)
    c.shape(lambda x, y: outer(x, y) and not inner(x, y), colour)


def dash(c, colour):
    line(c, (14.5, 20.5), (25.5, 20.5), 1.6, colour)


# Side-bar faces: the bar's own blue, darker when hovered or pressed, with a light stripe.
BAR = (85, 118, 189)
BAR_HOVER = (78, 107, 177)
BAR_PRESSED = (67, 93, 153)
STRIPE = (126, 187, 237)
BAR_DISABLED = (120, 140, 180)


def bar_face(colour, stripe):
    c = Canvas(100, 40, colour)
    if stripe:
        c.fill(0, 0, 4, 40, STRIPE)
    return c


def side_strip(toggle):
    frames = [bar_face(BAR, False), bar_face(BAR_HOVER, True), bar_face(BAR_PRESSED, True),
              bar_face(BAR_DISABLED, False), bar_face(BAR, False)]
    if toggle:
        frames = frames[:4] + [bar_face(BAR_PRESSED, True), bar_face(BAR_HOVER, True), bar_face(BAR, True),
                               bar_face(BAR_DISABLED, True), bar_face(BAR, False), bar_face(BAR, False)]
    return strip(frames)


# The parse button: a magnifier on white, tinted when hovered or pressed.
def magnifier_strip():
    frames = []
    for i, face in enumerate(TITLE_FACES):
        c = Canvas(28, 23, face)
        colour = GREY if i >= 3 else BAR
        c.shape(lambda x, y: 4.2 <= math.hypot(x - 12.5, y - 9.5) <= 6.2, colour)
        line(c, (17, 14), (21.5, 18.5), 2.6, colour)
        frames.append(c)
    return strip(frames)


# The message window's button: a rounded blue face; its surroundings are the mask colour.
MASK = (255, 0, 255)


def message_button_strip():
    frames = []
    for face in [BAR, BAR_HOVER, BAR_PRESSED, BAR_DISABLED, BAR]:
        c = Canvas(320, 80, MASK)
        inside = rounded(20, 14, 300, 66, 10)
        # Hard edges: blended pixels would show a pink fringe once the mask colour is cut out.
        c.fill(0, 0, 0, 0, face)
        for y in range(80):
            for x in range(320):
                if inside(x + 0.5, y + 0.5):
                    c.px[y][x] = face
        frames.append(c)
    return strip(frames)


# The link box's frame: a thin rounded outline around a white field.
def link_frame():
    c = Canvas(432, 24, (255, 255, 255))
    outer = rounded(0.5, 0.5, 431.5, 23.5, 3)
    inner = rounded(1.5, 1.5, 430.5, 22.5, 2)
    c.shape(lambda x, y: outer(x, y) and not inner(x, y), (180, 194, 224))
    return c


# The download list's status icons, 8 x 12 pixels each: connecting, finished,
# downloading, error, stopped.
def status_icons():
    icons = []
    white = (255, 255, 255)
    c = Canvas(8, 12, white)  # connecting: a grey ring
    c.shape(lambda x, y: 2.2 <= math.hypot(x - 4, y - 6) <= 3.6, (130, 140, 155))
    icons.append(c)
    c = Canvas(8, 12, white)  # finished: a green tick
    line(c, (1.2, 6.2), (3.2, 8.6), 1.6, (34, 160, 70))
    line(c, (3.2, 8.6), (7.0, 3.0), 1.6, (34, 160, 70))
    icons.append(c)
    c = Canvas(8, 12, white)  # downloading: a blue arrow down
    line(c, (4, 1.5), (4, 9.5), 1.6, BAR)
    line(c, (1.2, 6.8), (4, 9.8), 1.5, BAR)
    line(c, (6.8, 6.8), (4, 9.8), 1.5, BAR)
    icons.append(c)
    c = Canvas(8, 12, white)  # error: a red cross
    line(c, (1.5, 3.5), (6.5, 8.5), 1.6, (220, 30, 30))
    line(c, (6.5, 3.5), (1.5, 8.5), 1.6, (220, 30, 30))
    icons.append(c)
    c = Canvas(8, 12, white)  # stopped: a grey square
    c.shape(lambda x, y: 1.5 <= x <= 6.5 and 3.5 <= y <= 8.5, (120, 128, 140))
    icons.append(c)
    return strip(icons)


# The About window's background: a light blue field with soft waves along the bottom.
def about_background(x, y):
    w, h = 700, 416
    base = mix((244, 247, 253), (212, 224, 247), (x / w) * 0.6 + (y / h) * 0.4)
    for amp, freq, phase, level, colour, alpha in [
        (14, 2.1, 0.3, 0.80, (150, 176, 228), 0.35),
        (18, 1.4, 1.9, 0.86, (110, 142, 210), 0.30),
        (11, 2.8, 4.0, 0.92, (85, 118, 189), 0.35),
    ]:
        crest = h * level + amp * math.sin(freq * 2 * math.pi * x / w + phase)
        if y > crest:
            base = mix(base, colour, alpha * min(1.0, (y - crest) / 1.5))
    return base


# The About window's picture: rings spreading from a point, like sound, in blues and a
# warm accent.
def about_picture(x, y):
    w, h = 640, 660
    cx, cy = w * 0.42, h * 0.46
    d = math.hypot(x - cx, y - cy)
    t = min(1.0, d / 520)
    ground = mix((38, 58, 112), (126, 187, 237), t)
    ring = 0.5 + 0.5 * math.cos(d / 9.0)
    ground = mix(ground, (230, 240, 255), (ring ** 8) * 0.35 * (1 - t))
    for bx, by, r, colour, a in [(470, 170, 70, (255, 204, 120), 0.35), (520, 480, 46, (255, 170, 110), 0.30),
                                 (150, 520, 58, (170, 220, 255), 0.30)]:
        e = math.hypot(x - bx, y - by)
        if e < r:
            ground = mix(ground, colour, a * (1 - (e / r) ** 4))
    return ground


APP_ID = "net.lyrobin.Lyrobin"
ICON_BLUE = (84, 117, 196)
ICON_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="16" y="16" width="224" height="224" rx="48" fill="#5475c4"/>
  <path d="M104 60 L184 44 L184 150" fill="none" stroke="#ffffff" stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>
  <line x1="104" y1="60" x2="104" y2="166" stroke="#ffffff" stroke-width="14" stroke-linecap="round"/>
  <circle cx="84" cy="166" r="24" fill="#ffffff"/>
  <circle cx="164" cy="150" r="24" fill="#ffffff"/>
  <path d="M128 190 L128 222 M112 208 L128 224 L144 208" fill="none" stroke="#ffd24a" stroke-width="12" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def app_icon(size):
    """The program's icon: a music note over a download arrow on a rounded blue square,
    the same drawing as ICON_SVG (a 256-unit square) at `size` pixels."""
    k = size / 256
    c = Canvas(size, size, ICON_BLUE)
    white = (255, 255, 255)
    for a, b in (((104, 60), (184, 44)), ((184, 44), (184, 150)), ((104, 60), (104, 166))):
        line(c, (a[0] * k, a[1] * k), (b[0] * k, b[1] * k), 14 * k, white)
    for cx, cy in ((84, 166), (164, 150)):
        c.shape(lambda x, y, cx=cx, cy=cy: math.hypot(x - cx * k, y - cy * k) <= 24 * k, white)
    gold = (255, 210, 74)
    for a, b in (((128, 190), (128, 222)), ((112, 208), (128, 224)), ((128, 224), (144, 208))):
        line(c, (a[0] * k, a[1] * k), (b[0] * k, b[1] * k), 12 * k, gold)
    return c


def write_icons():
    base = os.path.join(HERE, "..", "packaging", "icons", "hicolor")
    for size in (48, 64, 128, 256):
        folder = os.path.join(base, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        icon = app_icon(size)
        # Transparent outside the rounded square, by the share of samples inside it.
        k = size / 256
        square = rounded(16 * k, 16 * k, 240 * k, 240 * k, 48 * k)
        def pixel(x, y):
            hits = sum(square(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
            return icon.px[y][x] + (int(round(255 * hits / 16)),)
        write_png(os.path.join(folder, APP_ID + ".png"), size, size, pixel, alpha=True)
    folder = os.path.join(base, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, APP_ID + ".svg"), "w") as f:
        f.write(ICON_SVG)


# The pictures whose faces are drawn (not plain colour): at 1x, and sharp ("@2x") for
# screens that scale.
DRAWN = [
    ("button-close", lambda: title_strip(cross)),
    ("button-maximise", lambda: title_strip(square)),
    ("button-minimise", lambda: title_strip(dash)),
    ("button-search", magnifier_strip),
    ("link-frame", link_frame),
    ("status-icons", status_icons),
]


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write_png(os.path.join(OUT, "cover-placeholder.png"), 240, 240, cover_placeholder)
    side_strip(True).save("button-sidebar-toggle.png")
    side_strip(False).save("button-sidebar.png")
    message_button_strip().save("button-message.png")
    write_png(os.path.join(OUT, "about-background.png"), 700, 416, about_background)
    write_png(os.path.join(OUT, "about-picture.png"), 640, 660, about_picture)
    write_icons()
    for SCALE, suffix in ((1, ""), (2, "@2x")):
        for name, draw in DRAWN:
            draw().save(name + suffix + ".png")
