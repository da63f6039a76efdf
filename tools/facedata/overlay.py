#!/usr/bin/python3
"""Draws the 95 points of a label file over its photo, one colour per group, every point numbered.

Usage: overlay.py LABEL.json OUT.png [--photo PATH] [--scale N] [--crop]
  --crop cuts the picture to the face boxes (with a margin) before scaling, so the points can be
  checked one by one.
"""
import argparse
import json
import os

from PIL import Image, ImageDraw

# (first, count, colour, name); polylines are drawn closed for the outlines.
GROUPS = [
    (0, 19, (255, 255, 0), 'contour', False),
    (19, 10, (255, 128, 0), 'left brow', True),
    (29, 10, (255, 0, 255), 'right brow', True),
    (39, 12, (0, 255, 255), 'left eye', True),
    (51, 12, (0, 128, 255), 'right eye', True),
    (63, 12, (0, 255, 0), 'nose', False),
    (75, 12, (255, 0, 0), 'outer lips', True),
    (87, 8, (255, 255, 255), 'inner lips', True),
]


def draw(label_path, out_path, photo=None, scale=1, crop=False, numbers=True):
    with open(label_path) as f:
        label = json.load(f)
    if photo is None:
        photo = os.path.join(os.path.dirname(label_path), label['image'])
    im = Image.open(photo).convert('RGB')
    ox, oy = 0, 0
    if crop and label['faces']:
        l = min(f['box'][0] for f in label['faces'])
        t = min(f['box'][1] for f in label['faces'])
        r = max(f['box'][2] for f in label['faces'])
        b = max(f['box'][3] for f in label['faces'])
        m = 0.08 * max(r - l, b - t)
        ox, oy = max(0, int(l - m)), max(0, int(t - m))
        im = im.crop((ox, oy, min(im.width, int(r + m)), min(im.height, int(b + m))))
    if scale != 1:
        im = im.resize((im.width * scale, im.height * scale), Image.LANCZOS)
    d = ImageDraw.Draw(im)

    def xy(p):
        return ((p[0] - ox) * scale, (p[1] - oy) * scale)

    for face in label['faces']:
        l, t, r, b = face['box']
        d.rectangle([xy((l, t)), xy((r, b))], outline=(0, 255, 0), width=max(1, scale // 2))
        pts = face['points']
        for first, count, colour, _, closed in GROUPS:
            line = [xy(p) for p in pts[first:first + count]]
            if closed:
                line.append(line[0])
            d.line(line, fill=colour, width=1)
            for k, p in enumerate(pts[first:first + count]):
                x, y = xy(p)
                rad = 1.5 if scale < 3 else 2.5
                d.ellipse([x - rad, y - rad, x + rad, y + rad], fill=colour)
                if numbers and scale >= 2:
                    d.text((x + 3, y - 5), str(first + k), fill=colour)
    im.save(out_path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('label')
    ap.add_argument('out')
    ap.add_argument('--photo')
    ap.add_argument('--scale', type=int, default=1)
    ap.add_argument('--crop', action='store_true')
    a = ap.parse_args()
    draw(a.label, a.out, a.photo, a.scale, a.crop)


if __name__ == '__main__':
    main()
