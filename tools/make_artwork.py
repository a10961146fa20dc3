#!/usr/bin/python3
"""Draws the setup's artwork and writes it to resources/images.

Everything is drawn here from geometry, so the pictures are reviewed as code and never
edited as binaries:

  logo.png        512 x 512 RGBA: a ring broken at its upper right with a blue "moon" in
                  the gap and a K-shaped mark inside, light strokes on transparency.
  background.jpg  1440 x 840 baseline JPEG: dark navy, a soft glow from the top centre and
                  thin blue outlines of rectangles with a cut top-right corner (the shape of
                  the window's buttons) near the edges.
  setup.ico       the icon group: 16 to 256 px, each size drawn on its own from the logo's
                  geometry; 32-bit DIB images up to 64 px, the 128 and 256 px ones
                  PNG-compressed (Windows reads PNG icon images since Vista; as DIBs they
                  were most of the icon's bytes in the exe).

Shapes are drawn aliased at four times the target size and reduced with a box filter on
premultiplied pixels, which gives clean anti-aliased edges without dark fringes. Nothing
depends on time or randomness: running this again writes byte-identical files.

Usage: /usr/bin/python3 tools/make_artwork.py [--out DIR]
"""

from __future__ import annotations

import argparse
import io
import math
import struct
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw

SUPERSAMPLE = 4

LIGHT = (0xF2, 0xF5, 0xFA)
ACCENT = (0x3B, 0x8C, 0xFF)
NAVY = (0x07, 0x0B, 0x14)

ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
ICON_PNG_FROM = 128  # this size and larger are stored as PNG

# The logo's geometry in a 512-unit square.
LOGO_UNITS = 512
RING_CENTRE = (256.0, 256.0)
RING_OUTER = 214.0
RING_WIDTH = 40.0
RING_GAP = (-66.0, -24.0)  # degrees, clockwise from three o'clock; the gap is at the upper right
MOON_RADIUS = 31.0
STROKE = 40.0
MARK_TOP = 150.0
MARK_BOTTOM = 362.0
STEM_LEFT = 176.0


def _scaled(points, factor):
    return [(x * factor, y * factor) for x, y in points]


def _stroke_polygon(start, end, width):
    """The four corners of a straight stroke of the given width with square-cut ends."""
    (x1, y1), (x2, y2) = start, end
    length = math.hypot(x2 - x1, y2 - y1)
    nx, ny = -(y2 - y1) / length * width / 2, (x2 - x1) / length * width / 2
    return [(x1 + nx, y1 + ny), (x2 + nx, y2 + ny), (x2 - nx, y2 - ny), (x1 - nx, y1 - ny)]


def _draw_logo_masks(pixels: int):
    """Aliased masks of the light strokes and of the blue moon, `pixels` square."""
    factor = pixels / LOGO_UNITS
    light = Image.new("L", (pixels, pixels), 0)
    accent = Image.new("L", (pixels, pixels), 0)

    cx, cy = RING_CENTRE
    ring_box = [(cx - RING_OUTER) * factor, (cy - RING_OUTER) * factor,
                (cx + RING_OUTER) * factor, (cy + RING_OUTER) * factor]
    gap_start, gap_end = RING_GAP
    ImageDraw.Draw(light).arc(ring_box, start=gap_end, end=gap_start + 360.0, fill=255,
                              width=round(RING_WIDTH * factor))

    # The K: a stem, an arm rising to the upper right and a leg that leaves the arm and
    # runs down to the lower right. Arm and leg are cut level with the stem's ends, and the
    # arm's foot is cut off at the stem's left edge.
    mark = Image.new("L", (pixels, pixels), 0)
    draw = ImageDraw.Draw(mark)
    draw.rectangle([STEM_LEFT * factor, MARK_TOP * factor, (STEM_LEFT + STROKE) * factor - 1,
                    MARK_BOTTOM * factor - 1], fill=255)
    draw.polygon(_scaled(_stroke_polygon((STEM_LEFT - 10.0, 360.0), (348.0, 112.0), STROKE), factor), fill=255)
    draw.polygon(_scaled(_stroke_polygon((262.0, 236.0), (360.0, 400.0), STROKE), factor), fill=255)
    band = Image.new("L", (pixels, pixels), 0)
    ImageDraw.Draw(band).rectangle([STEM_LEFT * factor, MARK_TOP * factor, pixels, MARK_BOTTOM * factor - 1],
                                   fill=255)
    light.paste(255, (0, 0), ImageChops.multiply(mark, band))

    # The moon sits in the ring's gap, on the ring's centre line.
    middle = math.radians((gap_start + gap_end) / 2)
    orbit = RING_OUTER - RING_WIDTH / 2
    mx, my = cx + orbit * math.cos(middle), cy + orbit * math.sin(middle)
    ImageDraw.Draw(accent).ellipse([(mx - MOON_RADIUS) * factor, (my - MOON_RADIUS) * factor,
                                    (mx + MOON_RADIUS) * factor, (my + MOON_RADIUS) * factor], fill=255)
    return light, accent


def _reduce_premultiplied(image: Image.Image, size) -> Image.Image:
    """Box-filters an RGBA picture down on premultiplied pixels (no dark fringes)."""
    return image.convert("RGBa").resize(size, Image.Resampling.BOX).convert("RGBA")


def render_logo(size: int) -> Image.Image:
    """The logo at `size` pixels square, anti-aliased, on a transparent background."""
    big = size * SUPERSAMPLE
    light, accent = _draw_logo_masks(big)
    picture = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    picture.paste(LIGHT + (255,), (0, 0), light)
    picture.paste(ACCENT + (255,), (0, 0), accent)
    return _reduce_premultiplied(picture, (size, size))


# The background's geometry in its own pixels.
BACKGROUND_SIZE = (1440, 840)
GLOW_CENTRE = (720.0, -80.0)
GLOW_RADII = (820.0, 560.0)
GLOW_LIFT = (26, 44, 82)  # added to the navy at the glow's peak
GLOW_GRID = 8  # the glow is smooth: computed on a coarse grid, then scaled up

# Outlined rectangles near the edges: left, top, right, bottom, corner cut, opacity (0-255).
# Some run off the picture on purpose.
FRAMES = (
    (-140, 70, 250, 310, 56, 92),
    (286, 34, 420, 118, 22, 70),
    (1176, 96, 1398, 332, 48, 92),
    (1296, 392, 1398, 470, 18, 70),
    (36, 566, 296, 770, 40, 80),
    (1120, 612, 1410, 900, 48, 80),
    (-60, 380, 120, 486, 26, 60),
)
FRAME_WIDTH = 2


def _glow() -> Image.Image:
    width, height = BACKGROUND_SIZE
    columns, rows = width // GLOW_GRID + 1, height // GLOW_GRID + 1
    coarse = Image.new("RGB", (columns, rows))
    cx, cy = GLOW_CENTRE
    rx, ry = GLOW_RADII
    data = []
    for row in range(rows):
        for column in range(columns):
            dx, dy = (column * GLOW_GRID - cx) / rx, (row * GLOW_GRID - cy) / ry
            strength = math.exp(-(dx * dx + dy * dy) * 1.6)
            data.append(tuple(round(base + lift * strength) for base, lift in zip(NAVY, GLOW_LIFT)))
    coarse.putdata(data)
    return coarse.resize((columns * GLOW_GRID, rows * GLOW_GRID), Image.Resampling.BICUBIC).crop(
        (0, 0, width, height))


def _frame_mask() -> Image.Image:
    width, height = BACKGROUND_SIZE
    s = SUPERSAMPLE
    mask = Image.new("L", (width * s, height * s), 0)
    draw = ImageDraw.Draw(mask)
    for left, top, right, bottom, cut, opacity in FRAMES:
        outline = [(left, top), (right - cut, top), (right, top + cut), (right, bottom), (left, bottom), (left, top)]
        draw.line([(x * s, y * s) for x, y in outline], fill=opacity, width=FRAME_WIDTH * s, joint="curve")
    return mask.resize(BACKGROUND_SIZE, Image.Resampling.BOX)


def render_background() -> Image.Image:
    picture = _glow()
    blue = Image.new("RGB", BACKGROUND_SIZE, ACCENT)
    return Image.composite(blue, picture, _frame_mask())


def _ico_dib(image: Image.Image) -> bytes:
    """A 32-bit icon image: BITMAPINFOHEADER (double height), bottom-up BGRA, AND mask."""
    size = image.width
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rgba = image.tobytes()
    stride = size * 4
    colour = bytearray()
    for row in reversed(range(size)):
        line = rgba[row * stride:(row + 1) * stride]
        for i in range(0, stride, 4):
            red, green, blue, alpha = line[i:i + 4]
            colour += bytes((blue, green, red, alpha))
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for column in range(size):
            if rgba[(row * size + column) * 4 + 3] == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def _png_bytes(image: Image.Image) -> bytes:
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def build_icon() -> bytes:
    images = []
    for size in ICON_SIZES:
        picture = render_logo(size)
        images.append((size, _png_bytes(picture) if size >= ICON_PNG_FROM else _ico_dib(picture)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, blobs = b"", b""
    for size, blob in images:
        dimension = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return directory + entries + blobs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parent.parent / "resources" / "images")
    out = parser.parse_args().out
    out.mkdir(parents=True, exist_ok=True)

    (out / "logo.png").write_bytes(_png_bytes(render_logo(LOGO_UNITS)))
    jpeg = io.BytesIO()
    render_background().save(jpeg, format="JPEG", quality=86, subsampling="4:2:0", optimize=True,
                             progressive=False)
    (out / "background.jpg").write_bytes(jpeg.getvalue())
    (out / "setup.ico").write_bytes(build_icon())
    for name in ("logo.png", "background.jpg", "setup.ico"):
        print(f"{out / name}: {(out / name).stat().st_size} bytes")


if __name__ == "__main__":
    main()
