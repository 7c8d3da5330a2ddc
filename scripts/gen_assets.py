#!/usr/bin/env python3
"""Draws the application icons, the page's textures and brand images.

Deterministic and standard library only: PNG, ICO and ICNS are written by hand.
The outputs are committed, so the build needs no image tools; run this again only
after changing a drawing:

    python3 scripts/gen_assets.py
"""
import math
import os
import random
import struct
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


# --- files ---------------------------------------------------------------------------------------

def png_bytes(width, height, channels, pixels):
    """pixels: bytes of width*height*channels samples, rows top to bottom (8 bits each)."""
    color_type = {1: 0, 3: 2, 4: 6}[channels]
    stride = width * channels
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(pngs):
    """pngs: list of (size, png bytes); PNG-compressed entries (readable since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    body = b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns_bytes(entries):
    """entries: list of (four-letter type, png bytes)."""
    body = b"".join(kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
                    for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{rel}: {len(data)} bytes")


# --- a small vector rasteriser: shapes as signed distances, one sample per pixel -----------------

def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def sd_round_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_polygon(px, py, pts):
    """Signed distance to a simple polygon (negative inside)."""
    d = float("inf")
    inside = False
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey))
        d = min(d, math.hypot(wx - ex * t, wy - ey * t))
        if (ay > py) != (by > py) and px < ax + (py - ay) * ex / ey:
            inside = not inside
    return -d if inside else d


class Canvas:
    """RGBA float canvas; shapes are given in a design grid scaled by `scale` pixels per unit."""

    def __init__(self, size, scale):
        self.w = self.h = size
        self.scale = scale
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, sdf, bbox, color):
        """sdf(x, y) in design units; color: (r, g, b, a) or a function of (x, y) giving one."""
        s = self.scale
        x0 = max(0, int(bbox[0] * s) - 1)
        y0 = max(0, int(bbox[1] * s) - 1)
        x1 = min(self.w, int(math.ceil(bbox[2] * s)) + 1)
        y1 = min(self.h, int(math.ceil(bbox[3] * s)) + 1)
        for y in range(y0, y1):
            uy = (y + 0.5) / s
            for x in range(x0, x1):
                ux = (x + 0.5) / s
                cover = clamp01(0.5 - sdf(ux, uy) * s)
                if cover <= 0.0:
                    continue
                c = color(ux, uy) if callable(color) else color
                a = c[3] * cover
                p = self.px[y * self.w + x]
                out_a = a + p[3] * (1 - a)
                if out_a > 0:
                    for k in range(3):
                        p[k] = (c[k] * a + p[k] * p[3] * (1 - a)) / out_a
                p[3] = out_a

    def rgba(self):
        out = bytearray()
        for p in self.px:
            out += bytes(int(round(clamp01(v) * 255)) for v in p)
        return bytes(out)


def hexc(h, a=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255, int(h[2:4], 16) / 255, int(h[4:6], 16) / 255, a)


# --- the icon picture ----------------------------------------------------------------------------
# Designed on a 32-unit grid so that the 32-pixel icon lands on whole pixels.

WHITE = hexc("ffffff")
GREEN, AMBER, RED = hexc("5bd68a"), hexc("ffc247"), hexc("ff2b2b")
GREY = hexc("8a9099")


def band(ax, ay, bx, by, t):
    """A straight stroke of width t from a to b, overshooting both ends (the letter box clips it)."""
    dx, dy = bx - ax, by - ay
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    nx, ny = -uy * t / 2, ux * t / 2
    ax, ay, bx, by = ax - ux * t, ay - uy * t, bx + ux * t, by + uy * t
    return [(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)]


def draw_glyph(cv, box, bands):
    """Union of strokes, clipped to the letter's box."""
    x0, y0, x1, y1 = box

    def sdf(px, py):
        d = min(sd_polygon(px, py, pts) for pts in bands)
        return max(d, sd_round_rect(px, py, x0, y0, x1, y1, 0))

    cv.fill(sdf, box, WHITE)


def letter_k(x, y, w, h, t):
    mid = y + h * 0.55
    return [band(x + t / 2, y, x + t / 2, y + h, t),
            band(x + t * 0.8, mid, x + w - t * 0.55, y, t * 0.95),
            band(x + t * 1.9, mid - t * 0.55, x + w - t * 0.5, y + h, t * 1.05)]


def letter_v(x, y, w, h, t):
    c = x + w / 2
    return [band(x + t * 0.55, y, c, y + h - t * 0.15, t * 1.05),
            band(x + w - t * 0.55, y, c, y + h - t * 0.15, t * 1.05)]


def draw_letters(cv, shapes):
    for pts in shapes:
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        cv.fill(lambda px, py, pts=pts: sd_polygon(px, py, pts), (min(xs), min(ys), max(xs), max(ys)), WHITE)


def draw_ring(cv, x, y, w, h, t):
    r = w / 2
    cv.fill(lambda px, py: max(sd_round_rect(px, py, x, y, x + w, y + h, r),
                               -sd_round_rect(px, py, x + t, y + t, x + w - t, y + h - t, r - t)),
            (x, y, x + w, y + h), WHITE)


def draw_plate(cv):
    top, bottom = hexc("34343a"), hexc("0e0e10")

    def shade(px, py):
        f = clamp01((py - 1) / 30)
        return tuple(top[k] + (bottom[k] - top[k]) * f for k in range(3)) + (1.0,)

    cv.fill(lambda px, py: sd_round_rect(px, py, 1, 1, 31, 31, 6.5), (1, 1, 31, 31), shade)
    # a faint highlight along the top edge, lit from above
    cv.fill(lambda px, py: max(sd_round_rect(px, py, 1, 1, 31, 31, 6.5),
                               -sd_round_rect(px, py, 1, 1.4, 31, 31, 6.5)),
            (1, 1, 31, 3), hexc("ffffff", 0.22))


def draw_kvo(cv, y, h):
    t = 2.0
    draw_glyph(cv, (6, y, 12, y + h), letter_k(6, y, 6, h, t))
    draw_glyph(cv, (13, y, 19, y + h), letter_v(13, y, 6, h, t))
    draw_ring(cv, 20, y, 6, h, t)


def icon_picture(size):
    cv = Canvas(size, size / 32)
    draw_plate(cv)
    draw_kvo(cv, 7, 8)
    # level meter: seven segments, green, amber, red
    colors = [GREEN] * 4 + [AMBER] * 2 + [RED]
    for i, c in enumerate(colors):
        x = 6 + i * 3
        cv.fill(lambda px, py, x=x: sd_round_rect(px, py, x, 18, x + 2, 21, 0.4), (x, 18, x + 2, 21), c)
    for cx in (13, 16, 19):
        cv.fill(lambda px, py, cx=cx: sd_circle(px, py, cx, 25, 1.0), (cx - 1, 24, cx + 1, 26), GREY)
    return cv.rgba()


def logo_picture(size):
    cv = Canvas(size, size / 32)
    draw_plate(cv)
    draw_kvo(cv, 6, 8)
    # a dotted meter: eleven lamps
    colors = [GREEN] * 6 + [AMBER] * 3 + [RED] * 2
    for i, c in enumerate(colors):
        cx = 6.5 + i * 1.9
        cv.fill(lambda px, py, cx=cx: sd_circle(px, py, cx, 17.5, 0.72), (cx - 1, 16.5, cx + 1, 18.5), c)
    # HUB, thin capitals below
    t, y, h, w = 0.9, 21.5, 4.5, 3.4
    shapes = []
    x = 10.3
    shapes += [[(x, y), (x + t, y), (x + t, y + h), (x, y + h)],
               [(x + w - t, y), (x + w, y), (x + w, y + h), (x + w - t, y + h)],
               [(x + t, y + h / 2 - t / 2), (x + w - t, y + h / 2 - t / 2),
                (x + w - t, y + h / 2 + t / 2), (x + t, y + h / 2 + t / 2)]]
    draw_letters(cv, shapes)
    x = 14.3
    cv.fill(lambda px, py: max(sd_round_rect(px, py, x, y - 3, x + w, y + h, w / 2),
                               -sd_round_rect(px, py, x + t, y - 3, x + w - t, y + h - t, w / 2 - t),
                               y - py),
            (x, y, x + w, y + h), WHITE)
    x = 18.3
    draw_letters(cv, [[(x, y), (x + t, y), (x + t, y + h), (x, y + h)]])
    for top, bottom in ((y, y + h / 2 + t / 2), (y + h / 2 - t / 2, y + h)):
        cv.fill(lambda px, py, top=top, bottom=bottom:
                max(sd_round_rect(px, py, x - 2, top, x + w, bottom, (bottom - top) / 2),
                    -sd_round_rect(px, py, x - 2, top + t, x + w - t, bottom - t, (bottom - top) / 2 - t),
                    x + t / 2 - px),
                (x, top, x + w, bottom), WHITE)
    return cv.rgba()


# --- textures ------------------------------------------------------------------------------------

def blur_wrap(values, radius):
    """Box blur of a cyclic sequence."""
    n = len(values)
    out = [0.0] * n
    acc = sum(values[i % n] for i in range(-radius, radius + 1))
    span = 2 * radius + 1
    for i in range(n):
        out[i] = acc / span
        acc += values[(i + radius + 1) % n] - values[(i - radius) % n]
    return out


def brushed(width=1024, height=384, seed=7):
    """Horizontally brushed metal, mid grey so that it blends neutrally; tiles both ways."""
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(height):
        base = rng.gauss(0, 5)
        streak = blur_wrap([rng.gauss(0, 1) for _ in range(width)], 24)
        fine = blur_wrap([rng.gauss(0, 1) for _ in range(width)], 3)
        for x in range(width):
            v = 128 + base + streak[x] * 40 + fine[x] * 9 + rng.gauss(0, 3)
            out.append(max(0, min(255, int(round(v)))))
    return bytes(out)


def cheek(seed, width=90, height=1536):
    """Vertical wood grain in a warm mid brown with a dark band at the right edge; tiles vertically."""
    rng = random.Random(seed)
    # grain lines drift sideways along the board: whole waves over the height, so it tiles
    waves = [(k, rng.uniform(0, 2 * math.pi), rng.uniform(0.6, 2.2)) for k in (1, 2, 3, 5)]
    rings = [(rng.uniform(0.08, 0.9), rng.uniform(0, 2 * math.pi), rng.uniform(0.3, 1.0)) for _ in range(9)]
    fibres = [rng.gauss(0, 1) for _ in range(512)]
    flecks = blur_wrap([rng.gauss(0, 1) for _ in range(height)], 3)
    weight = sum(r[2] for r in rings)
    light, dark = (0.64, 0.43, 0.26), (0.38, 0.23, 0.13)
    band = (0.12, 0.075, 0.045)

    def fibre(u):
        i = math.floor(u)
        f = u - i
        f = f * f * (3 - 2 * f)
        return fibres[i % 512] * (1 - f) + fibres[(i + 1) % 512] * f

    out = bytearray()
    for y in range(height):
        phase = 2 * math.pi * y / height
        bend = sum(a * math.sin(k * phase + p) for k, p, a in waves)
        for x in range(width):
            u = x + bend * (0.6 + 0.4 * math.sin(x / 23.0))
            g = sum(a * math.sin(f * u + p) for f, p, a in rings) / weight
            g += 0.35 * fibre(u * 0.8 + 100) + 0.05 * flecks[(y + 37 * x) % height]
            t = clamp01(0.5 + 0.55 * g)
            rgb = [dark[k] + (light[k] - dark[k]) * t for k in range(3)]
            edge = clamp01((x - (width - 14)) / 10)  # dark band along the right edge
            rgb = [rgb[k] + (band[k] - rgb[k]) * edge for k in range(3)]
            out += bytes(int(round(clamp01(v) * 255)) for v in rgb)
    return bytes(out)


def screw(angle_deg, size=168):
    """A polished cross-head screw in a dark round washer, lit from the upper left."""
    c = size / 2
    washer_r, head_r = 80.0, 58.0
    slot_half_w, slot_half_l = 8.0, 40.0
    a = math.radians(angle_deg)
    ca, sa = math.cos(a), math.sin(a)
    lx, ly = -0.7071, -0.7071  # light direction (towards the upper left)
    out = bytearray()
    for y in range(size):
        for x in range(size):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            r = math.hypot(dx, dy)
            cover = clamp01(washer_r + 0.5 - r)
            if cover <= 0:
                out += b"\0\0\0\0"
                continue
            nx, ny = (dx / r, dy / r) if r > 0 else (0.0, 0.0)
            facing = nx * lx + ny * ly
            if r > head_r + 0.5:
                # washer: dark, a bevelled rim that catches the light at the upper left
                rim = clamp01((r - (washer_r - 7)) / 7)
                v = 0.13 + 0.05 * facing * (1 - rim) + 0.12 * facing * rim
                shadow = clamp01(1 - (r - head_r) / 9) * 0.08  # the head's shadow on the washer
                v = max(0.02, v - shadow * clamp01(-facing + 0.3))
                rgb = (v, v, v * 1.05)
            else:
                # domed head: normal from the dome, specular highlight at the upper left
                h = r / head_r
                nz = math.sqrt(max(0.0, 1 - 0.55 * h * h))
                nxx, nyy = nx * h * 0.74, ny * h * 0.74
                diffuse = clamp01(0.35 + 0.45 * (nxx * lx + nyy * ly) + 0.35 * nz)
                hx, hy = dx + 18, dy + 18
                spec = math.exp(-(hx * hx + hy * hy) / (2 * 14.0 ** 2))
                v = 0.30 + 0.50 * diffuse + 0.35 * spec
                edge = clamp01(head_r + 0.5 - r)
                # cross recess, rotated
                u, w = dx * ca + dy * sa, -dx * sa + dy * ca
                in_slot = ((abs(w) < slot_half_w and abs(u) < slot_half_l)
                           or (abs(u) < slot_half_w and abs(w) < slot_half_l))
                if in_slot:
                    du = min(slot_half_w - abs(w) if abs(u) < slot_half_l else 99,
                             slot_half_w - abs(u) if abs(w) < slot_half_l else 99)
                    depth = clamp01(du / 4)
                    v = 0.10 + 0.08 * (1 - depth)
                    # walls facing the light are brighter
                    if (abs(w) < slot_half_w and w > 0) or (abs(u) < slot_half_w and u > 0):
                        v += 0.12 * (1 - depth)
                rim_v = 0.16 + 0.05 * facing
                v = rim_v + (v - rim_v) * edge
                rgb = (v, v * 1.0, v * 1.03)
            out += bytes(int(round(clamp01(k) * 255)) for k in rgb) + bytes([int(round(cover * 255))])
    return bytes(out)


# --- brand images --------------------------------------------------------------------------------

# The maker's signature: one flowing hand-drawn stroke, then a separate swash underline.
SIGNATURE = [
    "M 170 430 C 190 330 230 200 270 140 C 290 110 300 150 292 200 C 280 290 262 380 262 440"
    " C 300 320 350 200 390 160 C 412 138 420 170 410 230 C 400 300 388 380 392 430"
    " C 420 360 452 290 500 280 C 540 272 552 320 528 360 C 506 396 462 392 466 356"
    " C 472 316 520 300 560 318 C 590 332 600 360 610 390 C 622 340 640 300 676 292"
    " C 700 288 706 310 700 330 C 726 300 756 292 772 318 C 786 344 792 380 812 390"
    " C 836 330 862 300 900 300 C 940 300 948 350 920 384 C 896 412 860 404 868 368"
    " C 876 330 930 318 960 360 C 972 380 980 398 1000 396 C 1016 330 1030 300 1046 300"
    " C 1058 302 1054 330 1050 360 C 1048 380 1056 400 1080 394 C 1110 360 1130 310 1170 304"
    " C 1206 300 1212 340 1204 396 C 1230 340 1262 300 1296 306 C 1330 312 1322 370 1330 400"
    " C 1340 420 1380 414 1420 380",
    "M 1052 230 C 1058 222 1066 222 1068 230",
    "M 200 520 C 520 470 980 460 1460 486 C 1380 492 1250 500 1130 510",
]

# Capitals as strokes on a 10 x 14 cell (y down), for the name along the arc.
GLYPHS = {
    "M": "M 0 14 L 0 0 L 5 9 L 10 0 L 10 14",
    "O": "M 5 0 C 11.7 0 11.7 14 5 14 C -1.7 14 -1.7 0 5 0 Z",
    "R": "M 0 14 L 0 0 L 6 0 C 10.5 0 10.5 7 6 7 L 0 7 M 5 7 L 10 14",
    "V": "M 0 0 L 5 14 L 10 0",
    "A": "M 0 14 L 5 0 L 10 14 M 2 9 L 8 9",
    "I": "M 5 0 L 5 14",
    "N": "M 0 14 L 0 0 L 10 14 L 10 0",
    "U": "M 0 0 L 0 9 C 0 15.5 10 15.5 10 9 L 10 0",
    "D": "M 0 0 L 0 14 L 4 14 C 11.5 14 11.5 0 4 0 Z",
    " ": "",
}


def signature_group(transform=""):
    attr = f' transform="{transform}"' if transform else ""
    paths = "\n".join(f'    <path d="{d}"/>' for d in SIGNATURE)
    return (f'  <g fill="none" stroke="#fff" stroke-width="24" stroke-linecap="round"'
            f' stroke-linejoin="round"{attr}>\n{paths}\n  </g>\n')


# Advance widths in cell units: letters are 10 wide, except the narrow ones.
GLYPH_WIDTHS = {"I": 2, " ": 5}


def arc_name(text, cx, cy, radius, cell=4.6, gap=2.6):
    """Letters along a downward-curved arc (a smile), centred at the bottom of the circle."""
    widths = [GLYPH_WIDTHS.get(ch, 10) * cell for ch in text]
    total = sum(widths) + gap * cell * (len(text) - 1)
    parts = []
    start = -total / 2
    for ch, width in zip(text, widths):
        d = GLYPHS[ch]
        mid = start + width / 2  # arc length from the bottom, letter centre
        start += width + gap * cell
        if not d:
            continue
        theta = mid / radius  # radians, positive to the right
        x = cx + radius * math.sin(theta)
        y = cy + radius * math.cos(theta)
        rot = -math.degrees(theta)
        parts.append(f'    <path transform="translate({x:.1f} {y:.1f}) rotate({rot:.2f}) '
                     f'scale({cell}) translate(-5 -7)" d="{d}"/>')
    return ('  <g fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round"'
            ' stroke-linejoin="round">\n' + "\n".join(parts) + "\n  </g>\n")


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}"'
            f' width="{width}" height="{height}">\n  <title>Morvain Audio</title>\n{body}</svg>\n').encode()


def brand_logo():
    body = '  <circle cx="811.5" cy="426" r="420" fill="#fff" fill-opacity="0.1"/>\n'
    body += signature_group("translate(0 20)")
    body += arc_name("MORVAIN AUDIO", 811.5, 0, 700)
    return svg(1623, 852, body)


def brand_signature():
    return svg(1623, 682, signature_group("translate(0 40)"))


# --- everything ----------------------------------------------------------------------------------

def main():
    icon = {s: png_bytes(s, s, 4, icon_picture(s)) for s in (16, 32, 48, 64, 128, 256, 512)}
    write("icons/32x32.png", icon[32])
    write("icons/128x128.png", icon[128])
    write("icons/128x128@2x.png", icon[256])
    write("icons/icon.ico", ico_bytes([(s, icon[s]) for s in (16, 32, 48, 256)]))
    write("icons/icon.icns", icns_bytes([("icp4", icon[16]), ("icp5", icon[32]), ("ic11", icon[32]),
                                         ("ic12", icon[64]), ("ic07", icon[128]), ("ic13", icon[256]),
                                         ("ic08", icon[256]), ("ic09", icon[512])]))
    write("page/public/logo.png", png_bytes(256, 256, 4, logo_picture(256)))
    write("page/public/tex/brushed.png", png_bytes(1024, 384, 1, brushed()))
    write("page/public/tex/cheek-left.png", png_bytes(90, 1536, 3, cheek(seed=11)))
    write("page/public/tex/cheek-right.png", png_bytes(90, 1536, 3, cheek(seed=29)))
    for i, angle in enumerate((12, 34, 57, 79)):
        write(f"page/public/tex/screw{i}.png", png_bytes(168, 168, 4, screw(angle)))
    write("page/public/brand/logo-trang-hub.svg", brand_logo())
    write("page/public/brand/chu-ky-trang.svg", brand_signature())
    return 0


if __name__ == "__main__":
    sys.exit(main())
