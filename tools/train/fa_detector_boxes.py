#!/usr/bin/python3
"""The face boxes the program's own analysis gives on the labelled photos, for the alignment trainer.

    /usr/bin/python3 tools/train/fa_detector_boxes.py BUILD SOURCES OUT [--splits train,val] [--threads 3]
        [--rolled 1] [--store STORE.jsonl.gz]

Every photo of the splits with 95-point faces goes through `face_measure --dump` (the program's
per-photo analysis, CFaceDetetor::DetectPhotoNow); face crops under 256 pixels are first padded by a
quarter of their size with their edge pixels and enlarged (bilinear) until the longer side is 256, as
face_measure scores them, and written as PNG files into OUT/pics. Each labelled face takes the found
face whose rectangle overlaps its canonical box (mapped into the picture) most, at an IoU of 0.3 or
more, each found face at most once. OUT/boxes.tsv, one line a labelled face:

    file  face  picture  scale  dx  dy  found  left  top  right  bottom  roll

(picture = photo * scale + (dx, dy); the rectangle in picture pixels; found 0: no rectangle, zeros).
The spread of the found rectangles against the canonical boxes is printed at the end.

`--store` reads another store of labelled photos (by default tools/facedata/labels/store.jsonl.gz).

`--rolled 1` adds rolled faces of the train split, as the program's rotated path shows them to
the alignment: each picture turned about its face by 22 to 38 degrees either way (edges repeated,
bilinear) and analysed; where the program takes its rotated path for the face (a found roll of 16
to 344 degrees), the crop around the found rectangle (a quarter side each way, as
face_analysis::RotatedCropRect) is turned upright by that roll (bilinear, corners black, the
geometry of face_analysis::TurnPointsBack), analysed again, and kept when exactly one face is
found there; otherwise the turned picture itself with its found rectangle. OUT/rolled.tsv holds
those faces: file, face, picture, 1, 0, 0, 1, the rectangle, the roll, then the 95 labelled
points in picture pixels.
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


def cached_lines(out, write, key):
    """The JSON lines of file `out` (written by write(file) first when absent) by their `key` field:
    the "faces" of each."""
    if not os.path.exists(out):
        with open(out + ".part", "w") as f:
            write(f)
        os.rename(out + ".part", out)
    found = {}
    with open(out) as f:
        for line in f:
            d = json.loads(line)
            found[d[key]] = d.get("faces", [])
    return found


def dump(build, pics, out, threads):
    """The program's analysis of every picture (face_measure --dump), cached in `out`."""
    run = lambda f: subprocess.run(["nice", os.path.join(build, "tools/face_detector/face_measure"), "--threads",
                                    str(threads), "--dump"] + pics, stdout=f, check=True)
    return cached_lines(out, run, "file")


def turn(img, centre, angle, size, fill_edges):
    """Picture of `size` whose pixel o shows img at centre + R(angle) (o - size / 2), as numpy RGB."""
    h, w = img.shape[:2]
    ow, oh = size
    c, sn = math.cos(angle), math.sin(angle)
    ys, xs = np.mgrid[0:oh, 0:ow].astype(np.float64)
    qx, qy = xs - ow // 2, ys - oh // 2
    px, py = centre[0] + qx * c - qy * sn, centre[1] + qx * sn + qy * c
    inside = (px >= 0) & (py >= 0) & (px <= w - 1) & (py <= h - 1)
    px, py = np.clip(px, 0, w - 1), np.clip(py, 0, h - 1)
    x0, y0 = np.minimum(px.astype(int), w - 2), np.minimum(py.astype(int), h - 2)
    fx, fy = (px - x0)[..., None], (py - y0)[..., None]
    v = ((1 - fx) * (1 - fy) * img[y0, x0] + fx * (1 - fy) * img[y0, x0 + 1] + (1 - fx) * fy * img[y0 + 1, x0] +
         fx * fy * img[y0 + 1, x0 + 1])
    if not fill_edges:
        v[~inside] = 0
    return np.floor(v + 0.5).clip(0, 255).astype(np.uint8)


def rolled(items, out, build, threads):
    rng = np.random.default_rng(7)
    folder = os.path.join(out, "rolled")
    os.makedirs(folder, exist_ok=True)
    cases = []
    for n, (r, faces, pic, s, dx, dy) in enumerate(items):
        if r["split"] != "train":
            continue
        img = np.asarray(Image.open(pic).convert("RGB"), dtype=np.float64)
        h, w = img.shape[:2]
        for k, fc in faces:
            angle = math.radians(float(rng.uniform(22, 38)) * (1 if rng.random() < 0.5 else -1))
            l, t, side = fc["box"]
            centre = ((l + side / 2) * s + dx, (t + side / 2) * s + dy)
            # The turned picture keeps the photo's size plus a third each way, edges repeated.
            size = (w + 2 * (w // 3), h + 2 * (h // 3))
            path = os.path.join(folder, "%05d_%d.png" % (n, k))
            if not os.path.exists(path):
                Image.fromarray(turn(img, centre, angle, size, True)).save(path)
            c, sn = math.cos(angle), math.sin(angle)
            pts = []
            for i in range(95):
                x, y = fc["pts"][2 * i] * s + dx - centre[0], fc["pts"][2 * i + 1] * s + dy - centre[1]
                pts.append((x * c + y * sn + size[0] // 2, -x * sn + y * c + size[1] // 2))
            cases.append((r["file"], k, path, pts, side * s))
    found = dump(build, [cs[2] for cs in cases], os.path.join(out, "rolled.dump.jsonl"), threads)
    rows, turned = [], []
    for file, k, path, pts, side in cases:
        cx = sum(p[0] for p in pts[39:63]) / 24
        cy = sum(p[1] for p in pts[39:63]) / 24
        best = None
        for d in found.get(path, []):
            rc = d["rect"]
            rs = rc[2] - rc[0]
            dist = math.hypot((rc[0] + rc[2]) / 2 - cx, (rc[1] + rc[3]) / 2 - cy)
            if 0.5 * side < rs < 2 * side and dist < 0.5 * side and (best is None or dist < best[0]):
                best = (dist, d)
        if best is None:
            continue
        rc, roll = best[1]["rect"], best[1].get("roll", 0)
        if not 16 <= roll <= 344:
            rows.append((file, k, path, rc, roll, pts))
            continue
        img = Image.open(path)
        w, h = img.width & ~1, img.height & ~1
        m = max(0, min((rc[2] - rc[0]) // 4, rc[0], w - rc[2], rc[1], h - rc[3]))
        crop = [(rc[0] - m) & ~1, (rc[1] - m) & ~1, min((rc[2] + m) & ~1, w), min((rc[3] + m) & ~1, h)]
        cw, ch = crop[2] - crop[0], crop[3] - crop[1]
        a = math.radians(roll)
        cpx, cpy = (crop[0] + crop[2]) // 2, (crop[1] + crop[3]) // 2
        tpath = path[:-4] + "_up.png"
        if not os.path.exists(tpath):
            arr = np.asarray(img.convert("RGB"), dtype=np.float64)
            Image.fromarray(turn(arr, (cpx, cpy), a, (cw, ch), False)).save(tpath)
        c, sn = math.cos(a), math.sin(a)
        tpts = []
        for x, y in pts:
            x, y = x - cpx, y - cpy
            tpts.append((x * c + y * sn + cw // 2, -x * sn + y * c + ch // 2))
        turned.append((file, k, tpath, tpts, roll))
    tfound = dump(build, [tc[2] for tc in turned], os.path.join(out, "rolled-up.dump.jsonl"), threads)
    kept_turned = 0
    for file, k, tpath, tpts, roll in turned:
        faces = tfound.get(tpath, [])
        if len(faces) == 1:
            rows.append((file, k, tpath, faces[0]["rect"], roll, tpts))
            kept_turned += 1
    with open(os.path.join(out, "rolled.tsv"), "w") as f:
        for file, k, path, rc, roll, pts in rows:
            cells = [file, k, path, 1, 0, 0, 1, rc[0], rc[1], rc[2], rc[3], roll]
            cells += ["%.2f" % v for p in pts for v in p]
            f.write("\t".join(str(v) for v in cells) + "\n")
    print("rolled: %d turned faces, %d found, %d through the rotated path (%d of them found once upright)" %
          (len(cases), len(rows), len(turned), kept_turned))


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    build, sources, out = args[:3]
    opts = dict(zip(args[3::2], args[4::2]))
    splits = opts.get("--splits", "train,val").split(",")
    threads = opts.get("--threads", "3")
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    store = opts.get("--store", os.path.join(top, "tools/facedata/labels/store.jsonl.gz"))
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
    found = dump(build, [it[2] for it in items], os.path.join(out, "dump.jsonl"), threads)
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
    if opts.get("--rolled") == "1":
        rolled(items, out, build, threads)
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
