#!/usr/bin/env python3
"""Draws the pictures shipped in data/Images: the four placeholders the viewer
shows for files that are not JPEG pictures (movie.jpg, music.jpg, RAW.jpg,
unknown.jpg) and the program icon (camrescue.png).

    python3 camrescue/viewer/art/make_images.py data/Images

The output is committed; run this again only to change the artwork.
"""
import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SCALE = 4  # drawn large, then scaled down for smooth edges

W, H = 240, 180


def font(size):
    return ImageFont.truetype(FONT_BOLD, size * SCALE)


def s(v):
    return int(round(v * SCALE))


def card(accent, tint):
    """A soft tinted background with a white rounded card."""
    img = Image.new("RGB", (s(W), s(H)), tint)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((s(14), s(12), s(W - 14), s(H - 12)), radius=s(14), fill=(255, 255, 255),
                        outline=accent, width=s(2))
    return img, d


def label(d, text, accent):
    f = font(17)
    box = d.textbbox((0, 0), text, font=f)
    tw = box[2] - box[0]
    d.text(((s(W) - tw) / 2 - box[0], s(132)), text, font=f, fill=accent)


def finish(img, path):
    img = img.resize((W, H), Image.LANCZOS)
    img.save(path, "JPEG", quality=92, optimize=True)


def movie(path):
    accent, tint = (196, 64, 48), (250, 232, 228)
    img, d = card(accent, tint)
    # A clapperboard.
    x0, y0, x1, y1 = 78, 50, 162, 118
    d.rounded_rectangle((s(x0), s(y0 + 14), s(x1), s(y1)), radius=s(5), fill=accent)
    d.polygon([(s(x0), s(y0 + 10)), (s(x1 - 2), s(y0 - 6)), (s(x1 + 1), s(y0 + 4)), (s(x0 + 3), s(y0 + 20))],
              fill=(60, 60, 64))
    for i in range(4):
        bx = x0 + 12 + i * 20
        d.polygon([(s(bx), s(y0 + 8 - i * 3.7)), (s(bx + 9), s(y0 + 6 - i * 3.7)),
                   (s(bx + 13), s(y0 + 15 - i * 3.7)), (s(bx + 4), s(y0 + 17 - i * 3.7))], fill=(255, 255, 255))
    # Play triangle.
    cx, cy = (x0 + x1) / 2, (y0 + 14 + y1) / 2
    d.polygon([(s(cx - 9), s(cy - 12)), (s(cx - 9), s(cy + 12)), (s(cx + 13), s(cy))], fill=(255, 255, 255))
    label(d, "VIDEO", accent)
    finish(img, path)


def music(path):
    accent, tint = (124, 58, 170), (240, 232, 248)
    img, d = card(accent, tint)
    # Two beamed notes.
    d.ellipse((s(88), s(96), s(110), s(114)), fill=accent)
    d.ellipse((s(130), s(88), s(152), s(106)), fill=accent)
    d.rectangle((s(105), s(46), s(110), s(104)), fill=accent)
    d.rectangle((s(147), s(38), s(152), s(96)), fill=accent)
    d.polygon([(s(105), s(46)), (s(152), s(38)), (s(152), s(52)), (s(105), s(60))], fill=accent)
    label(d, "AUDIO", accent)
    finish(img, path)


def raw(path):
    accent, tint = (32, 110, 180), (226, 238, 250)
    img, d = card(accent, tint)
    # A camera body with a lens.
    d.rounded_rectangle((s(76), s(52), s(164), s(116)), radius=s(9), fill=accent)
    d.rounded_rectangle((s(100), s(42), s(132), s(56)), radius=s(4), fill=accent)
    d.ellipse((s(98), s(60), s(142), s(104)), fill=(255, 255, 255))
    d.ellipse((s(106), s(68), s(134), s(96)), fill=(40, 60, 90))
    d.ellipse((s(113), s(73), s(121), s(81)), fill=(200, 220, 240))
    d.rectangle((s(146), s(60), s(156), s(66)), fill=(255, 255, 255))
    label(d, "RAW", accent)
    finish(img, path)


def unknown(path):
    accent, tint = (96, 104, 112), (236, 238, 240)
    img, d = card(accent, tint)
    # A page with a folded corner.
    x0, y0, x1, y1, fold = 94, 36, 146, 116, 16
    d.polygon([(s(x0), s(y0)), (s(x1 - fold), s(y0)), (s(x1), s(y0 + fold)), (s(x1), s(y1)), (s(x0), s(y1))],
              fill=(250, 250, 250), outline=accent, width=s(3))
    d.polygon([(s(x1 - fold), s(y0)), (s(x1 - fold), s(y0 + fold)), (s(x1), s(y0 + fold))], fill=accent)
    for i in range(4):
        y = y0 + 34 + i * 11
        d.rectangle((s(x0 + 10), s(y), s(x1 - 10 - (12 if i == 3 else 0)), s(y + 4)), fill=(190, 194, 200))
    label(d, "FILE", accent)
    finish(img, path)


def icon(path, size=256):
    """The program icon: a memory card with a lifebuoy."""
    S = size * SCALE
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    u = S / 256
    # Card body with a cut corner.
    body = [(40 * u, 20 * u), (170 * u, 20 * u), (216 * u, 66 * u), (216 * u, 236 * u), (40 * u, 236 * u)]
    d.polygon(body, fill=(30, 88, 160))
    d.line(body + [body[0]], fill=(18, 56, 110), width=int(6 * u), joint="curve")
    for i in range(5):
        x = 62 * u + i * 24 * u
        d.rounded_rectangle((x, 34 * u, x + 14 * u, 70 * u), radius=3 * u, fill=(236, 196, 84))
    # Lifebuoy.
    cx, cy, r_out, r_in = 128 * u, 160 * u, 58 * u, 30 * u
    d.ellipse((cx - r_out, cy - r_out, cx + r_out, cy + r_out), fill=(255, 255, 255))
    for k in range(4):
        a0 = k * 90 + 20
        d.pieslice((cx - r_out, cy - r_out, cx + r_out, cy + r_out), a0, a0 + 50, fill=(222, 60, 48))
    d.ellipse((cx - r_in, cy - r_in, cx + r_in, cy + r_in), fill=(30, 88, 160))
    img = img.resize((size, size), Image.LANCZOS)
    img.save(path, "PNG", optimize=True)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "data/Images")
    out.mkdir(parents=True, exist_ok=True)
    movie(out / "movie.jpg")
    music(out / "music.jpg")
    raw(out / "RAW.jpg")
    unknown(out / "unknown.jpg")
    icon(out / "camrescue.png")


if __name__ == "__main__":
    main()
