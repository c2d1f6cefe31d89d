#!/usr/bin/python3
"""Draws the application icon: an attitude indicator on a blue rounded square.

Writes resources/icon.png (256 x 256), resources/icon.ico (16 to 256 pixels) and the smaller
sizes of the desktop icon theme, each drawn at its size, as packaging/icons/<N>x<N>.png. Run it
again after changing the drawing; the outputs are committed. Needs python3-pil.

Usage: tools/icons/make_icons.py [RESOURCE_DIR [THEME_ICON_DIR]]
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SIZE = 256
THEME_SIZES = (16, 24, 32, 48, 64, 128)  # 256 is icon.png itself
SCALE = 4  # drawn large, then scaled down for smooth edges


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def draw(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))

    # Background: a rounded square with a vertical blue gradient.
    gradient = Image.new("RGBA", (big, big))
    top, bottom = (38, 126, 196), (13, 52, 96)
    pixels = gradient.load()
    for y in range(big):
        colour = lerp(top, bottom, y / (big - 1)) + (255,)
        for x in range(big):
            pixels[x, y] = colour
    mask = Image.new("L", (big, big), 0)
    margin = round(big * 0.04)
    ImageDraw.Draw(mask).rounded_rectangle((margin, margin, big - margin, big - margin),
                                           radius=round(big * 0.2), fill=255)
    image.paste(gradient, (0, 0), mask)

    # The instrument: sky over ground, cut by a circle, banked a little.
    centre = big / 2
    radius = big * 0.33
    dial = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(dial)
    d.rectangle((0, 0, big, centre), fill=(64, 170, 236, 255))
    d.rectangle((0, centre, big, big), fill=(150, 96, 52, 255))
    d.line((0, centre, big, centre), fill=(255, 255, 255, 255), width=round(big * 0.018))
    # Pitch lines.
    for step, half in ((-0.12, 0.09), (-0.24, 0.14), (0.12, 0.09), (0.24, 0.14)):
        y = centre + step * radius * 2
        d.line((centre - half * big / 2, y, centre + half * big / 2, y),
               fill=(255, 255, 255, 230), width=round(big * 0.01))
    dial = dial.rotate(-12, resample=Image.BICUBIC, center=(centre, centre))
    circle = Image.new("L", (big, big), 0)
    ImageDraw.Draw(circle).ellipse((centre - radius, centre - radius, centre + radius, centre + radius),
                                   fill=255)
    image.paste(dial, (0, 0), circle)

    d = ImageDraw.Draw(image)
    ring = round(big * 0.035)
    d.ellipse((centre - radius - ring / 2, centre - radius - ring / 2,
               centre + radius + ring / 2, centre + radius + ring / 2),
              outline=(236, 242, 248, 255), width=ring)

    # The aircraft symbol: two wings and a centre dot, in yellow.
    yellow = (255, 204, 0, 255)
    wing = round(big * 0.028)
    span = radius * 0.62
    d.line((centre - span, centre, centre - radius * 0.18, centre), fill=yellow, width=wing)
    d.line((centre - radius * 0.18, centre, centre - radius * 0.1, centre + radius * 0.1),
           fill=yellow, width=wing)
    d.line((centre + radius * 0.18, centre, centre + span, centre), fill=yellow, width=wing)
    d.line((centre + radius * 0.18, centre, centre + radius * 0.1, centre + radius * 0.1),
           fill=yellow, width=wing)
    dot = big * 0.022
    d.ellipse((centre - dot, centre - dot, centre + dot, centre + dot), fill=yellow)

    # Bank marks on top of the ring.
    for angle in (-30, -15, 0, 15, 30):
        a = math.radians(angle - 90)
        inner, outer = radius * 1.08, radius * (1.2 if angle % 30 == 0 else 1.15)
        d.line((centre + inner * math.cos(a), centre + inner * math.sin(a),
                centre + outer * math.cos(a), centre + outer * math.sin(a)),
               fill=(236, 242, 248, 255), width=round(big * 0.014))

    return image.resize((size, size), Image.LANCZOS).filter(ImageFilter.SMOOTH_MORE if size < 64 else ImageFilter.SHARPEN)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources")
    theme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "packaging", "icons")
    icon = draw(SIZE)
    icon.save(os.path.join(out, "icon.png"), optimize=True)
    icon.save(os.path.join(out, "icon.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64),
                                                      (128, 128), (256, 256)])
    os.makedirs(theme, exist_ok=True)
    for size in THEME_SIZES:
        draw(size).save(os.path.join(theme, f"{size}x{size}.png"), optimize=True)


if __name__ == "__main__":
    main()
