#!/usr/bin/python3
"""The face boxes the program's own analysis gives on the labelled photos, for the alignment trainer.

    /usr/bin/python3 tools/train/fa_detector_boxes.py BUILD SOURCES OUT [--splits train,val] [--threads 3]

Every photo of the splits with 95-point faces goes through `face_measure --dump` (the program's
per-photo analysis, CFaceDetetor::DetectPhotoNow); face crops under 256 pixels are first padded by a
quarter of their size with their edge pixels and enlarged (bilinear) until the longer side is 256, as
face_measure scores them, and written as PNG files into OUT/pics. Each labelled face takes the found
face whose rectangle overlaps its canonical box (mapped into the picture) most, at an IoU of 0.3 or
more, each found face at most once. OUT/boxes.tsv, one line a labelled face:

    file  face  picture  scale  dx  dy  found  left  top  right  bottom  roll

(picture = photo * scale + (dx, dy); the rectangle in picture pixels; found 0: no rectangle, zeros).
The spread of the found rectangles against the canonical boxes is printed at the end.
"""
import gzip
import json
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

SMALL = 256


def enlarge(src, dst):
    """face_measure's preparation of a small photo; returns (scale, dx, dy)."""
    img = np.asarray(Image.open(src).convert("RGB"), dtype=np.float64)
    h, w = img.shape[:2]
    pw, ph = w + 2 * (w // 4), h + 2 * (h // 4)
    s = SMALL / max(pw, ph)
    ow, oh = int(round(pw * s)), int(round(ph * s))
    px = np.clip((np.arange(ow) + 0.5) / s - 0.5 - w // 4, 0, w - 1)
    py = np.clip((np.arange(oh) + 0.5) / s - 0.5 - h // 4, 0, h - 1)
    x0, y0 = px.astype(int), py.astype(int)
    x1, y1 = np.minimum(x0 + 1, w - 1), np.minimum(y0 + 1, h - 1)
    fx, fy = (px - x0)[None, :, None], (py - y0)[:, None, None]
    v = ((1 - fx) * (1 - fy) * img[y0][:, x0] + fx * (1 - fy) * img[y0][:, x1] +
         (1 - fx) * fy * img[y1][:, x0] + fx * fy * img[y1][:, x1])
    Image.fromarray(np.floor(v + 0.5).clip(0, 255).astype(np.uint8)).save(dst)
    # Pixel centres: x' = (x + w/4 + 0.5) s - 0.5.
    return s, (w // 4 + 0.5) * s - 0.5, (h // 4 + 0.5) * s - 0.5


def iou(a, b):
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    build, sources, out = args[:3]
    opts = dict(zip(args[3::2], args[4::2]))
    splits = opts.get("--splits", "train,val").split(",")
    threads = opts.get("--threads", "3")
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    store = os.path.join(top, "tools/facedata/labels/store.jsonl.gz")
    os.makedirs(os.path.join(out, "pics"), exist_ok=True)
    photos = []
    with gzip.open(store, "rt") as f:
        for line in f:
            r = json.loads(line)
            if r.get("negative") or r.get("split") not in splits:
                continue
            faces = [(k, fc) for k, fc in enumerate(r.get("faces", [])) if len(fc.get("pts") or []) == 190]
            path = os.path.join(sources, r["file"])
            if faces and os.path.exists(path):
                photos.append((r, faces, path))
    items = []
    for n, (r, faces, path) in enumerate(photos):
        if max(r["w"], r["h"]) < SMALL:
            pic = os.path.join(out, "pics", "%05d.png" % n)
            s, dx, dy = enlarge(path, pic) if not os.path.exists(pic + ".map") else map(float, open(pic + ".map").read().split())
            with open(pic + ".map", "w") as m:
                m.write("%r %r %r\n" % (s, dx, dy))
        else:
            pic, s, dx, dy = path, 1.0, 0.0, 0.0
        items.append((r, faces, pic, s, dx, dy))
    lst = os.path.join(out, "pictures.txt")
    with open(lst, "w") as f:
        f.write("\n".join(it[2] for it in items) + "\n")
    dump = os.path.join(out, "dump.jsonl")
    if not os.path.exists(dump):
        with open(dump + ".part", "w") as f:
            subprocess.run(["nice", os.path.join(build, "tools/face_detector/face_measure"), "--threads", threads,
                            "--dump"] + [it[2] for it in items], stdout=f, check=True)
        os.rename(dump + ".part", dump)
    found = {}
    with open(dump) as f:
        for line in f:
            d = json.loads(line)
            found[d["file"]] = d.get("faces", [])
    rows, ratios, shifts = [], [], []
    for r, faces, pic, s, dx, dy in items:
        dets = found.get(pic, [])
        taken = set()
        for k, fc in faces:
            l, t, side = fc["box"]
            lab = [l * s + dx, t * s + dy, (l + side) * s + dx, (t + side) * s + dy]
            best, bi = 0.3, -1
            for i, d in enumerate(dets):
                v = iou(lab, d["rect"])
                if i not in taken and v >= best:
                    best, bi = v, i
            if bi >= 0:
                taken.add(bi)
                rc = dets[bi]["rect"]
                roll = dets[bi].get("roll", 0)
                cs = lab[2] - lab[0]
                ratios.append((rc[2] - rc[0]) / cs)
                shifts.append((((rc[0] + rc[2]) - (lab[0] + lab[2])) / 2 / cs, ((rc[1] + rc[3]) - (lab[1] + lab[3])) / 2 / cs))
                rows.append((r["file"], k, pic, s, dx, dy, 1, rc[0], rc[1], rc[2], rc[3], roll))
            else:
                rows.append((r["file"], k, pic, s, dx, dy, 0, 0, 0, 0, 0, 0))
    with open(os.path.join(out, "boxes.tsv"), "w") as f:
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")
    n = len(rows)
    print("%d labelled faces, %d with a found rectangle (%.1f %%)" % (n, len(ratios), 100.0 * len(ratios) / max(n, 1)))
    if ratios:
        q = np.percentile(ratios, [1, 5, 25, 50, 75, 95, 99])
        print("side / canonical side: percentiles 1 5 25 50 75 95 99: " + " ".join("%.3f" % v for v in q))
        sx, sy = np.array(shifts).T
        for name, v in (("centre x", sx), ("centre y", sy)):
            q = np.percentile(v, [1, 5, 50, 95, 99])
            print("%s shift / canonical side: mean %.3f sd %.3f, percentiles 1 5 50 95 99: %s" %
                  (name, v.mean(), v.std(), " ".join("%.3f" % x for x in q)))


if __name__ == "__main__":
    main()
