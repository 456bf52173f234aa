#!/usr/bin/python3
"""Draws the Zandrel mark: a rounded tile in a sand-to-ember gradient with a slanted Z cut out.

The Z is transparent, so on the app's near-black background (rgb 18 18 20) it reads as a dark
letter on a warm tile. Shapes are signed distance fields, so every size is drawn with exact
anti-aliasing instead of being scaled from another.

    tools/draw_logo.py            writes ui/logo.png (1400 px) and icons/splash-logo.png (256 px)
    tools/draw_logo.py SIZE OUT   writes one PNG of SIZE pixels

Needs python3-numpy, python3-pil (Debian's /usr/bin/python3) and ImageMagick's convert.
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Colours: the tile runs from sand (top left) to ember (bottom right).
SAND = np.array([255, 196, 92], dtype=np.float64)
EMBER = np.array([240, 92, 52], dtype=np.float64)

# Geometry in units of the canvas (0..1).
TILE_MARGIN = 0.035
TILE_RADIUS = 0.23
Z_LEFT, Z_RIGHT = 0.265, 0.735
Z_TOP, Z_BOTTOM = 0.265, 0.735
Z_BAR = 0.125          # thickness of the top and bottom bars
Z_DIAGONAL = 0.145     # thickness of the diagonal, measured across it
Z_CORNER = 0.022       # rounding of the Z's corners


def rounded_box(px, py, cx, cy, half_w, half_h, radius):
    qx = np.abs(px - cx) - (half_w - radius)
    qy = np.abs(py - cy) - (half_h - radius)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return outside + inside - radius


def polygon(px, py, points):
    """Exact signed distance to a simple polygon (negative inside)."""
    pts = np.asarray(points, dtype=np.float64)
    d = np.full(px.shape, np.inf)
    sign = np.ones(px.shape)
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[i - 1]
        ex, ey = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = np.clip((wx * ex + wy * ey) / (ex * ex + ey * ey), 0, 1)
        d = np.minimum(d, np.hypot(wx - ex * t, wy - ey * t))
        c1 = py >= ay
        c2 = py < by
        c3 = ex * wy > ey * wx
        flip = (c1 & c2 & c3) | (~c1 & ~c2 & ~c3)
        sign = np.where(flip, -sign, sign)
    return sign * d


def z_outline():
    """The Z as one polygon; its diagonal's edges are parallel and Z_DIAGONAL apart."""
    top_in, bottom_in = Z_TOP + Z_BAR, Z_BOTTOM - Z_BAR
    # Horizontal run of the diagonal band for the wanted perpendicular thickness.
    rise = bottom_in - top_in
    run = 0.0
    for _ in range(50):  # the band's slope depends on its own run: iterate to the fixed point
        span = (Z_RIGHT - Z_LEFT) - run
        run = Z_DIAGONAL * np.hypot(span, rise) / rise
    # The outer ends of the bars are cut parallel to the diagonal, like the stroke of a pen.
    slant = Z_BAR * ((Z_RIGHT - Z_LEFT) - run) / rise
    return [
        (Z_LEFT + slant, Z_TOP),
        (Z_RIGHT, Z_TOP),
        (Z_RIGHT, top_in),
        (Z_LEFT + run, bottom_in),
        (Z_RIGHT, bottom_in),
        (Z_RIGHT - slant, Z_BOTTOM),
        (Z_LEFT, Z_BOTTOM),
        (Z_LEFT, bottom_in),
        (Z_RIGHT - run, top_in),
        (Z_LEFT, top_in),
    ]


def render(size):
    # Pixel centres in canvas units; distances are turned into pixels for the coverage.
    coords = (np.arange(size, dtype=np.float64) + 0.5) / size
    px, py = np.meshgrid(coords, coords)
    to_px = size

    half = 0.5 - TILE_MARGIN
    tile = rounded_box(px, py, 0.5, 0.5, half, half, TILE_RADIUS)

    z = polygon_rounded(px, py, z_outline(), Z_CORNER)

    shape = np.maximum(tile, -z)
    alpha = np.clip(0.5 - shape * to_px, 0, 1)

    # Gradient along the diagonal, with a soft light in the top left corner.
    t = np.clip((px + py - 2 * TILE_MARGIN) / (2 - 4 * TILE_MARGIN), 0, 1)
    t = t * t * (3 - 2 * t)
    colour = SAND[None, None, :] * (1 - t[..., None]) + EMBER[None, None, :] * t[..., None]
    light = np.clip(1 - np.hypot(px - 0.2, py - 0.15) / 0.7, 0, 1) ** 2 * 0.18
    colour = colour + (255 - colour) * light[..., None]

    rgba = np.dstack([colour, alpha * 255])
    return Image.fromarray(np.round(rgba).astype(np.uint8), "RGBA")


def inset(points, r):
    """The polygon with every edge moved inwards by r (mitred corners)."""
    pts = np.asarray(points, dtype=np.float64)
    area = 0.5 * np.sum(pts[:, 0] * np.roll(pts[:, 1], -1) - np.roll(pts[:, 0], -1) * pts[:, 1])
    inward = 1.0 if area > 0 else -1.0
    lines = []
    for i in range(len(pts)):
        a, b = pts[i], pts[(i + 1) % len(pts)]
        e = (b - a) / np.hypot(*(b - a))
        normal = inward * np.array([-e[1], e[0]])
        lines.append((a + normal * r, e))
    out = []
    for i in range(len(lines)):
        (p1, d1), (p2, d2) = lines[i - 1], lines[i]
        # p1 + s d1 = p2 + t d2
        m = np.array([d1, -d2]).T
        s_, _ = np.linalg.solve(m, p2 - p1)
        out.append(p1 + s_ * d1)
    return out


def polygon_rounded(px, py, points, radius):
    """The polygon with its convex corners rounded by `radius`, same outer edges."""
    return polygon(px, py, inset(points, radius)) - radius


def save(image, path):
    # Colour only matters where the pixel shows; clearing it elsewhere helps compression.
    arr = np.array(image)
    arr[arr[..., 3] == 0, :3] = 0
    Image.fromarray(arr, "RGBA").save(path, optimize=True)
    # ImageMagick's zlib with the Sub filter packs the smooth gradient about a quarter smaller.
    subprocess.run(["convert", path, "-define", "png:compression-level=9", "-define",
                    "png:compression-filter=1", "-define", "png:compression-strategy=0",
                    "-strip", "PNG32:" + path], check=True)


def main():
    if len(sys.argv) == 3:
        save(render(int(sys.argv[1])), sys.argv[2])
        return
    save(render(1400), os.path.join(ROOT, "ui", "logo.png"))
    save(render(256), os.path.join(ROOT, "icons", "splash-logo.png"))


if __name__ == "__main__":
    main()
