#!/usr/bin/python3
"""Makes the bundle icons from ui/logo.png.

icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px) and icons/icon.ico, whose six
images (16, 24, 32, 48, 64, 256 px) are all 32-bit PNGs: ImageMagick would store the small ones
as BMP, so the ICO container is written here.

Needs python3-pil (Debian's /usr/bin/python3). Run once after tools/draw_logo.py; the outputs are
committed.
"""

import io
import os
import struct

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICO_SIZES = (16, 24, 32, 48, 64, 256)
PNG_ICONS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}


def scaled(logo, size):
    # Premultiplied while filtering, so the transparent surround does not darken the edge.
    image = logo.convert("RGBa").resize((size, size), Image.Resampling.LANCZOS)
    return image.convert("RGBA")


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, "PNG", optimize=True)
    return out.getvalue()


def ico(images):
    """ICONDIR, one ICONDIRENTRY per image, then the PNG data of each."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        edge = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main():
    logo = Image.open(os.path.join(ROOT, "ui", "logo.png")).convert("RGBA")
    icons = os.path.join(ROOT, "icons")
    for name, size in PNG_ICONS.items():
        with open(os.path.join(icons, name), "wb") as f:
            f.write(png_bytes(scaled(logo, size)))
    with open(os.path.join(icons, "icon.ico"), "wb") as f:
        f.write(ico([(size, png_bytes(scaled(logo, size))) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
