#!/usr/bin/env python3
"""Scales the program's icon to one of the icon theme's sizes.

    scale-icon.py SOURCE.png SIZE OUT.png
"""
import sys

from PIL import Image

source, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with Image.open(source) as image:
    image.convert("RGBA").resize((size, size), Image.LANCZOS).save(out, optimize=True)
