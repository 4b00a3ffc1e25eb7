#!/usr/bin/env python3
"""Draws the icons of both shell-extension DLLs and writes them as .ico files beside this script.

Every picture is described once in unit coordinates (0..1, y downwards) as layers of filled shapes
given by signed distance functions, and rendered at each image size with one pixel of
anti-aliasing. Images are 32-bit with straight alpha: up to 128 pixels as a BMP entry (colour
pixels bottom-up, then the 1-bit AND mask), 256 pixels as a PNG entry.

The icons, with the resource ids the DLLs give their icon groups:

  done.ico          103  overlay: a green disc with a white check mark
  placeholder.ico   104  a white document page with a faint circling-arrows mark
  ro.ico            105  overlay: a dark disc with two circling arrows, and a grey square with a
                         crossed-out pencil (read-only shared folder)
  rw.ico            106  overlay: the dark disc with the two circling arrows alone (read-write)
  menu_stop.ico     107  menu: a red disc with a white stop square
  menu_remove.ico   108  menu: a screen with a red minus badge (remove from this device)
  menu_destroy.ico  109  menu: a red waste bin (remove from all devices)
  menu_quenda.ico   110  menu: the application's mark, a blue disc with two white circling arrows

The overlays are marks in the lower left corner of an otherwise transparent image, drawn to sit on
top of another icon. Usage: generate.py [--check]; with --check nothing is written and the exit
status says whether the committed files match what the script draws.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Signed distance functions: negative inside, in unit coordinates.


def disc(cx, cy, r):
    def d(x, y):
        return math.hypot(x - cx, y - cy) - r
    return d


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return d


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round caps."""
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2
    return d


def polygon(points):
    def d(x, y):
        best = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy, px, py = bx - ax, by - ay, x - ax, y - ay
            t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
            best = min(best, math.hypot(px - vx * t, py - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / vy:
                inside = not inside
        return -best if inside else best
    return d


def arc(cx, cy, r, width, start, sweep):
    """A stroke along a circle from angle start (degrees, clockwise on screen) over sweep degrees,
    with flat ends."""
    a0 = math.radians(start)
    a1 = math.radians(start + sweep)

    def end_distance(x, y, a):
        ex, ey = math.cos(a), math.sin(a)
        ax, ay = cx + ex * (r - width / 2), cy + ey * (r - width / 2)
        return segment(ax, ay, ax + ex * width, ay + ey * width, 0.0)(x, y)

    def d(x, y):
        angle = math.atan2(y - cy, x - cx)
        rel = (angle - a0) % (2 * math.pi)
        if rel <= a1 - a0:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(end_distance(x, y, a0), end_distance(x, y, a1))
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def grown(shape, amount):
    return lambda x, y: shape(x, y) - amount


def circling_arrows(cx, cy, r, width, head):
    """Two arcs chasing each other round a circle, each ending in an arrow head."""
    shapes = []
    for start in (200.0, 20.0):
        sweep = 120.0
        shapes.append(arc(cx, cy, r, width, start, sweep))
        end = math.radians(start + sweep)
        ex, ey = math.cos(end), math.sin(end)  # radial direction at the arc's end
        tx, ty = -ey, ex                       # direction of travel (clockwise)
        base_x, base_y = cx + ex * r, cy + ey * r
        shapes.append(polygon([
            (base_x + ex * head, base_y + ey * head),
            (base_x + tx * head * 1.25, base_y + ty * head * 1.25),
            (base_x - ex * head, base_y - ey * head),
        ]))
    return union(*shapes)


# ---------------------------------------------------------------------------------------------
# Colours (r, g, b, a) in 0..255.

WHITE = (255, 255, 255, 255)
GREEN = (38, 160, 74, 255)
DARK = (45, 52, 64, 255)
GREY = (201, 205, 210, 255)
GREY_EDGE = (110, 116, 124, 255)
PENCIL = (58, 63, 71, 255)
RED = (214, 56, 56, 255)
BLUE = (31, 111, 235, 255)
PAGE_EDGE = (150, 156, 164, 255)
PAGE_FOLD = (222, 226, 230, 255)
FAINT = (120, 150, 190, 90)


# ---------------------------------------------------------------------------------------------
# The pictures: each a function of the image size that answers its layers, bottom first.
# Strokes never get thinner than about one pixel and a half, so that small sizes stay legible.


def px(size, pixels):
    return pixels / size


def overlay_disc(size):
    # The mark takes the lower left corner; at small sizes a larger share, so it stays readable.
    share = 0.62 if size <= 24 else 0.5
    r = share / 2
    return r, r + 0.01, 1 - r - 0.01


def done_icon(size):
    r, cx, cy = overlay_disc(size)
    edge = max(px(size, 1.0), r * 0.1)
    stroke = max(px(size, 1.6), r * 0.26)
    check = union(
        segment(cx - r * 0.45, cy + r * 0.02, cx - r * 0.12, cy + r * 0.36, stroke),
        segment(cx - r * 0.12, cy + r * 0.36, cx + r * 0.48, cy - r * 0.34, stroke),
    )
    return [
        (disc(cx, cy, r), WHITE),
        (disc(cx, cy, r - edge), GREEN),
        (check, WHITE),
    ]


def arrows_disc_layers(size):
    r, cx, cy = overlay_disc(size)
    edge = max(px(size, 1.0), r * 0.1)
    stroke = max(px(size, 1.4), r * 0.16)
    return [
        (disc(cx, cy, r), WHITE),
        (disc(cx, cy, r - edge), DARK),
        (circling_arrows(cx, cy, r * 0.52, stroke, max(px(size, 1.6), r * 0.22)), WHITE),
    ]


def readwrite_icon(size):
    return arrows_disc_layers(size)


def readonly_icon(size):
    layers = arrows_disc_layers(size)
    r, cx, cy = overlay_disc(size)
    side = r * 1.15
    x1, y1 = min(0.99, cx + r + side * 0.55), 0.99
    x0, y0 = x1 - side, y1 - side
    edge = max(px(size, 1.0), side * 0.07)
    sq = box(x0, y0, x1, y1, side * 0.16)
    pen_w = max(px(size, 1.4), side * 0.2)
    # The pencil runs from upper right to lower left, its point at the lower left.
    ax, ay = x0 + side * 0.72, y0 + side * 0.22
    bx, by = x0 + side * 0.40, y0 + side * 0.58
    dx, dy = (bx - ax), (by - ay)
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    nx, ny = -uy, ux
    tip = (bx + ux * side * 0.2, by + uy * side * 0.2)
    pencil = union(
        segment(ax, ay, bx, by, pen_w),
        polygon([(bx + nx * pen_w / 2, by + ny * pen_w / 2), tip,
                 (bx - nx * pen_w / 2, by - ny * pen_w / 2)]),
    )
    cross_w = max(px(size, 1.2), side * 0.12)
    cross = segment(x0 + side * 0.22, y0 + side * 0.22, x1 - side * 0.22, y1 - side * 0.22, cross_w)
    layers += [
        (sq, GREY_EDGE),
        (grown(sq, -edge), GREY),
        (pencil, PENCIL),
        (grown(cross, max(px(size, 0.8), side * 0.05)), GREY),
        (cross, RED),
    ]
    return layers


def placeholder_icon(size):
    margin_x = 0.17 if size > 16 else 0.12
    x0, y0, x1, y1 = margin_x, 0.06, 1 - margin_x, 0.94
    fold = (x1 - x0) * 0.3
    edge = max(px(size, 1.0), 0.02)
    outline = polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])
    corner = polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)])
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2 + 0.06
    mark_r = (x1 - x0) * 0.26
    mark = circling_arrows(cx, cy, mark_r, max(px(size, 1.2), mark_r * 0.28),
                           max(px(size, 1.4), mark_r * 0.38))
    return [
        (outline, PAGE_EDGE),
        (grown(outline, -edge), WHITE),
        (corner, PAGE_EDGE),
        (grown(corner, -edge * 0.6), PAGE_FOLD),
        (mark, FAINT),
    ]


def menu_disc(size):
    return 0.5, 0.5, 0.47


def stop_icon(size):
    cx, cy, r = menu_disc(size)
    half = r * 0.42
    return [
        (disc(cx, cy, r), RED),
        (box(cx - half, cy - half, cx + half, cy + half, half * 0.2), WHITE),
    ]


def remove_icon(size):
    edge = max(px(size, 1.2), 0.07)
    screen = box(0.03, 0.1, 0.86, 0.68, 0.06)
    stand = union(box(0.38, 0.66, 0.51, 0.82), box(0.24, 0.8, 0.65, 0.89, 0.03))
    badge_r = 0.27
    bx, by = 0.71, 0.71
    bar_h = max(px(size, 1.5), badge_r * 0.34)
    return [
        (union(screen, stand), DARK),
        (grown(screen, -edge), (120, 170, 230, 255)),
        (disc(bx, by, badge_r + max(px(size, 1.0), 0.05)), WHITE),
        (disc(bx, by, badge_r), RED),
        (box(bx - badge_r * 0.6, by - bar_h / 2, bx + badge_r * 0.6, by + bar_h / 2), WHITE),
    ]


def destroy_icon(size):
    lid = box(0.16, 0.15, 0.84, 0.27, 0.03)
    handle = box(0.38, 0.06, 0.62, 0.18, 0.04)
    handle_hole = box(0.44, 0.11, 0.56, 0.2)
    body = polygon([(0.2, 0.3), (0.8, 0.3), (0.74, 0.95), (0.26, 0.95)])
    slot_w = max(px(size, 1.0), 0.07)
    slots = union(*(segment(x, 0.42, x + (x - 0.5) * 0.12, 0.83, slot_w) for x in (0.37, 0.5, 0.63)))
    return [
        (union(lid, subtract(handle, handle_hole)), RED),
        (body, RED),
        (slots, (255, 215, 215, 255)),
    ]


def quenda_icon(size):
    cx, cy, r = menu_disc(size)
    stroke = max(px(size, 1.5), r * 0.17)
    return [
        (disc(cx, cy, r), BLUE),
        (circling_arrows(cx, cy, r * 0.55, stroke, max(px(size, 1.8), r * 0.24)), WHITE),
    ]


# Image sizes in the order of each icon's directory; the done mark holds its 256-pixel image
# twice, first and third.
MENU_SIZES = [16, 20, 24, 32]
OVERLAY_SIZES = [16, 24, 32, 40, 46, 64, 96, 256]

ICONS = [
    ("done.ico", done_icon, [256, 16, 256, 32, 48]),
    ("placeholder.ico", placeholder_icon, [16, 256, 32, 48]),
    ("ro.ico", readonly_icon, OVERLAY_SIZES),
    ("rw.ico", readwrite_icon, OVERLAY_SIZES),
    ("menu_stop.ico", stop_icon, MENU_SIZES),
    ("menu_remove.ico", remove_icon, MENU_SIZES),
    ("menu_destroy.ico", destroy_icon, MENU_SIZES),
    ("menu_quenda.ico", quenda_icon, MENU_SIZES + [40, 48, 64, 256]),
]


# ---------------------------------------------------------------------------------------------
# Rendering and encoding.


def render(layers, size):
    """Composites the layers (source over) into rows of straight-alpha (r, g, b, a) bytes."""
    pixels = bytearray(size * size * 4)
    for row in range(size):
        y = (row + 0.5) / size
        for col in range(size):
            x = (col + 0.5) / size
            r = g = b = a = 0.0  # premultiplied, 0..1
            for shape, colour in layers:
                coverage = min(1.0, max(0.0, 0.5 - shape(x, y) * size))
                if coverage <= 0.0:
                    continue
                sa = coverage * colour[3] / 255
                r = colour[0] / 255 * sa + r * (1 - sa)
                g = colour[1] / 255 * sa + g * (1 - sa)
                b = colour[2] / 255 * sa + b * (1 - sa)
                a = sa + a * (1 - sa)
            i = (row * size + col) * 4
            if a > 0:
                pixels[i:i + 4] = bytes((round(r / a * 255), round(g / a * 255),
                                         round(b / a * 255), round(a * 255)))
    return bytes(pixels)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(rgba, size):
    rows = b"".join(b"\0" + rgba[row * size * 4:(row + 1) * size * 4] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def encode_dib(rgba, size):
    """A 32-bit icon image: BITMAPINFOHEADER (height doubled for the mask), BGRA rows bottom-up,
    then the AND mask (set where the pixel is fully transparent), rows padded to 32 bits."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(range(size)):
        line = rgba[row * size * 4:(row + 1) * size * 4]
        bits = bytearray(mask_stride)
        for col in range(size):
            r, g, b, a = line[col * 4:col * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def encode_ico(images):
    """images: list of (size, encoded image); answers the .ico file's bytes."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return directory + entries + data


def render_icon(draw, sizes):
    return [(size, render(draw(size), size)) for size in sizes]


def encode_icon(images):
    return encode_ico([(size, encode_png(rgba, size) if size >= 256 else encode_dib(rgba, size))
                       for size, rgba in images])


def decode_ico(data):
    """The (size, rgba) images of an .ico file as this script writes them."""
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        dim, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        size = dim or 256
        blob = data[offset:offset + length]
        if blob.startswith(b"\x89PNG"):
            position, idat = 8, b""
            while position < len(blob):
                chunk_length = struct.unpack_from(">I", blob, position)[0]
                if blob[position + 4:position + 8] == b"IDAT":
                    idat += blob[position + 8:position + 8 + chunk_length]
                position += 12 + chunk_length
            raw = zlib.decompress(idat)
            stride = size * 4 + 1
            rgba = b"".join(raw[row * stride + 1:(row + 1) * stride] for row in range(size))
        else:
            pixels = blob[40:40 + size * size * 4]
            rows = [pixels[row * size * 4:(row + 1) * size * 4] for row in range(size)]
            rgba = bytearray()
            for line in reversed(rows):
                for col in range(size):
                    b, g, r, a = line[col * 4:col * 4 + 4]
                    rgba += bytes((r, g, b, a))
            rgba = bytes(rgba)
        images.append((size, rgba))
    return images


def same_pictures(expected, actual):
    """Equal sizes and pixels; a channel may differ by one (floating-point rounding of other
    platforms), the encoding (compression) may differ."""
    if [size for size, _ in expected] != [size for size, _ in actual]:
        return False
    return all(len(a) == len(b) and all(abs(x - y) <= 1 for x, y in zip(a, b))
               for (_, a), (_, b) in zip(expected, actual))


def main(argv):
    check = "--check" in argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    stale = []
    for name, draw, sizes in ICONS:
        images = render_icon(draw, sizes)
        path = os.path.join(here, name)
        if check:
            try:
                with open(path, "rb") as existing:
                    current = same_pictures(images, decode_ico(existing.read()))
            except (OSError, struct.error, zlib.error):
                current = False
            if not current:
                stale.append(name)
        else:
            data = encode_icon(images)
            with open(path, "wb") as out:
                out.write(data)
            print(f"{name}: {len(sizes)} images, {len(data)} bytes")
    if stale:
        print("out of date (run generate.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    if check:
        print("all icons match their drawings")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
