#!/usr/bin/python3
"""Turns a polygon file of hand-drawn face regions into a mask, and draws overlays to check them.

Usage:
  poly_mask.py POLY OUT.png [--photo PATH]            mask at the photo's size: 255 inside, 0 outside
  poly_mask.py POLY OUT.png --overlay [--mask M.png] [--scale N] [--crop]
      the photo with the polygons' outlines (green) and, given an extractor mask (the photo reduced by
      width / mask width, values above 127 count), that mask tinted red where it alone covers,
      blue where only the polygons do and yellow where both do.

A polygon file holds '#' comments, one 'photo NAME' line (a file of tests/data, or a path), then
per face a 'face N' line and one 'x y' vertex a line in photo pixels, pixel centres at whole
numbers. A pixel is inside when its centre is (even-odd rule).
"""
import argparse
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_DATA = os.path.join(HERE, '..', '..', 'tests', 'data')


def read_polygons(path):
    photo, faces, cur = None, {}, None
    with open(path) as f:
        for n, line in enumerate(f, 1):
            t = line.split('#')[0].split()
            if not t:
                continue
            if t[0] == 'photo' and len(t) == 2:
                photo = t[1]
            elif t[0] == 'face' and len(t) == 2:
                cur = int(t[1])
                faces[cur] = []
            elif len(t) == 2 and cur is not None:
                faces[cur].append((float(t[0]), float(t[1])))
            else:
                raise ValueError('%s:%d: not a photo, face or vertex line' % (path, n))
    for k, v in faces.items():
        if len(v) < 3:
            raise ValueError('%s: face %d has fewer than 3 vertices' % (path, k))
    return photo, faces


def inside(poly, xs, ys):
    """Even-odd test of the points (xs, ys) (arrays of one shape) against one polygon."""
    result = np.zeros(xs.shape, bool)
    n = len(poly)
    for i in range(n):
        (x0, y0), (x1, y1) = poly[i], poly[i - 1]
        if y0 == y1:
            continue
        crosses = (y0 > ys) != (y1 > ys)
        xc = x0 + (ys - y0) * (x1 - x0) / (y1 - y0)
        result ^= crosses & (xs < xc)
    return result


def rasterise(faces, width, height, scale=1.0):
    """255 where a pixel of a width x height mask, each covering scale photo pixels, has its
    centre inside a polygon."""
    ys, xs = np.mgrid[0:height, 0:width].astype(float)
    xs = (xs + 0.5) * scale - 0.5
    ys = (ys + 0.5) * scale - 0.5
    out = np.zeros((height, width), bool)
    for poly in faces.values():
        out |= inside(poly, xs, ys)
    return out.astype(np.uint8) * 255


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('poly')
    ap.add_argument('out')
    ap.add_argument('--photo')
    ap.add_argument('--overlay', action='store_true')
    ap.add_argument('--mask')
    ap.add_argument('--scale', type=int, default=1)
    ap.add_argument('--crop', action='store_true')
    a = ap.parse_args()
    try:
        name, faces = read_polygons(a.poly)
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1
    photo = a.photo or (name if name and os.path.exists(name) else os.path.join(TEST_DATA, name or ''))
    try:
        im = Image.open(photo).convert('RGB')
    except OSError as e:
        print('cannot read the photo: %s' % e, file=sys.stderr)
        return 1
    w, h = im.size
    ref = rasterise(faces, w, h)
    if not a.overlay:
        Image.fromarray(ref).save(a.out)
        return 0
    rgb = np.asarray(im).astype(float)
    if a.mask:
        m = np.asarray(Image.open(a.mask).convert('L'))
        # Each mask pixel covers width / mask width photo pixels (the same factor down).
        k = w / m.shape[1]
        ys, xs = np.mgrid[0:h, 0:w]
        mx, my = (xs / k).astype(int), (ys / k).astype(int)
        ok = (mx < m.shape[1]) & (my < m.shape[0])
        got = np.zeros((h, w), bool)
        got[ok] = m[my[ok], mx[ok]] > 127
        want = ref > 127
        for sel, colour in ((got & ~want, (255, 0, 0)), (~got & want, (0, 0, 255)), (got & want, (255, 255, 0))):
            rgb[sel] = 0.6 * rgb[sel] + 0.4 * np.array(colour)
    out = Image.fromarray(rgb.astype(np.uint8))
    box = (0, 0, w, h)
    if a.crop:
        xs = [x for p in faces.values() for x, _ in p]
        ys = [y for p in faces.values() for _, y in p]
        box = (max(0, int(min(xs)) - 20), max(0, int(min(ys)) - 20), min(w, int(max(xs)) + 21), min(h, int(max(ys)) + 21))
        out = out.crop(box)
    s = a.scale
    out = out.resize((out.size[0] * s, out.size[1] * s), Image.NEAREST)
    d = ImageDraw.Draw(out)
    for poly in faces.values():
        pts = [((x - box[0] + 0.5) * s, (y - box[1] + 0.5) * s) for x, y in poly]
        d.line(pts + [pts[0]], fill=(0, 255, 0), width=max(1, s // 2))
    out.save(a.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
