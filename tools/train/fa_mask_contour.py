#!/usr/bin/python3
"""The contour points of the program's analysis against FASSEG's face masks.

    /usr/bin/python3 tools/train/fa_mask_contour.py --data DATA --split eval --out DIR
        --build NAME=BUILD [--build NAME=BUILD ...] [--threads 2]

Each build's `face_measure --dump` analyses the split's FASSEG photos (fa_hand_split.tsv); the
face found nearest the mask's face region is taken. The face region is the mask's skin, eyes,
nose and mouth; its edge, the region's pixels with a neighbour outside it, is where skin ends
(hair, background, and the neck's sides: FASSEG labels the neck as skin, so below the jaw the
edge runs down the neck). Per contour point (0-18) the distance to the nearest edge pixel over
the face's outer-eye-corner distance (the found points 39 and 57); the mean over the temples and
cheeks (0-4, 14-18), where the face meets hair or background, and over the jaw (5-13), over the
faces every build found.
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fa_detector_boxes  # noqa: E402
import fa_hand_layouts as hl  # noqa: E402

FACE_CLASSES = (1, 3, 4, 5)


def edge_points(mask):
    face = np.isin(mask, FACE_CLASSES)
    inner = face.copy()
    inner[1:, :] &= face[:-1, :]
    inner[:-1, :] &= face[1:, :]
    inner[:, 1:] &= face[:, :-1]
    inner[:, :-1] &= face[:, 1:]
    ys, xs = np.nonzero(face & ~inner)
    return np.stack([xs, ys], axis=1).astype(float), face


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True)
    ap.add_argument('--split', default='eval')
    ap.add_argument('--out', required=True)
    ap.add_argument('--build', action='append', required=True)
    ap.add_argument('--threads', type=int, default=2)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    table = hl.split_table()
    root = os.path.join(a.data, 'fasseg-train')
    items = [it for it in json.load(open(os.path.join(root, 'labels.json')))['images']
             if table[('fasseg', it['file'])][0] == a.split]
    pics = [os.path.join(root, it['file']) for it in items]
    builds = [b.split('=', 1) for b in a.build]
    dumps = {n: fa_detector_boxes.dump(p, pics, os.path.join(a.out, n + '.fasseg.dump.jsonl'), a.threads)
             for n, p in builds}
    per = {n: [] for n, _ in builds}
    for it, pic in zip(items, pics):
        mask = np.asarray(Image.open(os.path.join(root, it['mask'])))
        edge, face = edge_points(mask)
        if not len(edge):
            continue
        ys, xs = np.nonzero(face)
        cx, cy = xs.mean(), ys.mean()
        got = {}
        for n, _ in builds:
            faces = dumps[n].get(pic, [])
            best = None
            for f in faces:
                l, t, r, b = f['rect']
                if l <= cx <= r and t <= cy <= b:
                    best = f
            got[n] = best
        if not all(got.values()):
            continue
        for n, _ in builds:
            p = got[n]['points']
            d = math.hypot(p[57][0] - p[39][0], p[57][1] - p[39][1])
            dist = [float(np.min(np.hypot(edge[:, 0] - p[i][0], edge[:, 1] - p[i][1]))) / d for i in range(19)]
            per[n].append(dist)
    print('FASSEG %s split: %d photos, %d with a face found by every build' % (a.split, len(items), len(per[builds[0][0]])))
    print('| build | contour 0-18 | temples and cheeks 0-4, 14-18 | jaw 5-13 | chin 9 |')
    for n, _ in builds:
        v = np.array(per[n])
        side = np.r_[v[:, 0:5].ravel(), v[:, 14:19].ravel()]
        print('| %s | %.4f | %.4f | %.4f | %.4f |' % (n, v.mean(), side.mean(), v[:, 5:14].mean(), v[:, 9].mean()))


if __name__ == '__main__':
    main()
