#!/usr/bin/python3
"""The 95 points of the program's analysis scored on labelled photos, against a 68-point teacher.

    /usr/bin/python3 tools/train/fa_eval_points.py --store STORE --photos DIR --split eval --out DIR
        --build NAME=BUILD [--build NAME=BUILD ...] [--teacher DLIB_TEACHER PREDICTOR]
        [--sensitivity 1] [--sensitivity-every N] [--threads 2] [--enlarge 0|1]

Each build's `face_measure --dump` analyses every photo of the split with 95-point faces as the
program does (CFaceDetetor::DetectPhotoNow, its own tables); `--enlarge 1` first prepares face
crops under 256 pixels as face_measure and fa_detector_boxes.py do. A labelled face is found
when a found rectangle overlaps its canonical box at an IoU of 0.3 or more (the largest, each
rectangle once). Scored on the 11 points that the 68-point layout places alike (chin 9; eye
corners 39, 45, 51, 57; mouth corners 75, 81, lip centres 78, 84, inner corners 87, 91), each
point's distance divided by the labelled outer-eye-corner distance (39-57); the mean of the 11
and per group (eyes, chin, mouth), over the faces that every build and the teacher found, upright
(|labelled roll| under 16 degrees) and rolled faces apart. The teacher (dlib's HOG detector and
68-point predictor, `tools/facedata/teachers/dlib_teacher.cpp`, photos under 1,000 pixels doubled)
is a measuring baseline only.

`--sensitivity 1`: every upright face found by all builds is aligned again by each build's
`align` (the same per-face protocol on the photo's YUYV) from its found rectangle scaled by 0.7,
0.85, 1, 1.15, 1.3 about its centre and moved by +-10 % of its side in x and in y; the table gives
the mean error of each framing and its ratio to the unscaled one, over all those faces and over
the faces whose found side is 0.8 to 1.25 times their canonical side.
"""
import argparse
import gzip
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fa_detector_boxes  # noqa: E402

PAIRS = [(9, 8), (39, 36), (45, 39), (51, 42), (57, 45), (75, 48), (78, 51), (81, 54), (84, 57), (87, 60), (91, 64)]
GROUPS = {'eyes': [39, 45, 51, 57], 'chin': [9], 'mouth': [75, 78, 81, 84, 87, 91]}
FRAMINGS = [('x0.7', 0.7, 0, 0), ('x0.85', 0.85, 0, 0), ('x1', 1, 0, 0), ('x1.15', 1.15, 0, 0), ('x1.3', 1.3, 0, 0),
            ('left 10%', 1, -0.1, 0), ('right 10%', 1, 0.1, 0), ('up 10%', 1, 0, -0.1), ('down 10%', 1, 0, 0.1)]


def load(store, photos, split, enlarge, work):
    items = []
    with gzip.open(store, 'rt') as f:
        for n, line in enumerate(f):
            r = json.loads(line)
            if r.get('negative') or r.get('split') != split:
                continue
            faces = [(k, fc) for k, fc in enumerate(r.get('faces', [])) if len(fc.get('pts') or []) == 190]
            path = os.path.join(photos, r['file'])
            if not faces or not os.path.exists(path):
                continue
            s, dx, dy, pic = 1.0, 0.0, 0.0, path
            if enlarge and max(r['w'], r['h']) < fa_detector_boxes.SMALL:
                pic = os.path.join(work, 'pics', '%05d.png' % n)
                os.makedirs(os.path.dirname(pic), exist_ok=True)
                s, dx, dy = fa_detector_boxes.enlarge(path, pic)
            labels = []
            for k, fc in faces:
                p = fc['pts']
                pts = [(p[2 * i] * s + dx, p[2 * i + 1] * s + dy) for i in range(95)]
                l, t, side = fc['box']
                box = [l * s + dx, t * s + dy, (l + side) * s + dx, (t + side) * s + dy]
                roll = (fc.get('ypr') or [0, 0, 0])[2] or 0
                labels.append({'key': '%s#%d' % (r['id'], k), 'pts': pts, 'box': box, 'roll': roll})
            items.append((pic, labels))
    return items


def turned_copies(items, degrees, work):
    """Each photo turned by +-degrees about its centre (the photo's size plus a fifth each way,
    edges repeated), with its labels; a label box keeps its side about the turned centre."""
    import numpy as np
    from PIL import Image
    out = []
    os.makedirs(os.path.join(work, 'turned'), exist_ok=True)
    for n, (pic, labels) in enumerate(items):
        img = np.asarray(Image.open(pic).convert('RGB'), dtype=np.float64)
        h, w = img.shape[:2]
        size = (w + 2 * (w // 5), h + 2 * (h // 5))
        for sign in (1, -1):
            angle = math.radians(sign * degrees)
            path = os.path.join(work, 'turned', '%04d_%s.png' % (n, 'p' if sign > 0 else 'm'))
            if not os.path.exists(path):
                Image.fromarray(fa_detector_boxes.turn(img, (w / 2, h / 2), angle, size, True)).save(path)
            c, sn = math.cos(angle), math.sin(angle)
            tr = lambda x, y: ((x - w / 2) * c + (y - h / 2) * sn + size[0] // 2,
                               -(x - w / 2) * sn + (y - h / 2) * c + size[1] // 2)
            turned = []
            for lab in labels:
                bx, by = tr((lab['box'][0] + lab['box'][2]) / 2, (lab['box'][1] + lab['box'][3]) / 2)
                half = (lab['box'][2] - lab['box'][0]) / 2
                # Counted as rolled whatever the label's own roll.
                turned.append({'key': lab['key'] + ('+' if sign > 0 else '-') + '%g' % degrees,
                               'pts': [tr(x, y) for x, y in lab['pts']], 'box': [bx - half, by - half, bx + half, by + half],
                               'roll': degrees})
            out.append((path, turned))
    return out


def match(labels, rects):
    """Index of the found rectangle of each label (-1 when none)."""
    taken, out = set(), []
    for lab in labels:
        best, bi = 0.3, -1
        for i, rc in enumerate(rects):
            v = fa_detector_boxes.iou(lab['box'], rc)
            if i not in taken and v >= best:
                best, bi = v, i
        if bi >= 0:
            taken.add(bi)
        out.append(bi)
    return out


def errors(lab, pts):
    """Per shared point, the distance over the outer-eye-corner distance; pts indexed by 95-point index."""
    l = lab['pts']
    d = math.hypot(l[57][0] - l[39][0], l[57][1] - l[39][1])
    return {i: math.hypot(pts[i][0] - l[i][0], pts[i][1] - l[i][1]) / d for i, _ in PAIRS}


def framed_side(rect, lab):
    """The found rectangle's side over the labelled face's canonical side."""
    return (rect[2] - rect[0]) / (lab['box'][2] - lab['box'][0])


def summary(errs):
    if not errs:
        return 'no faces'
    mean = sum(sum(e.values()) / len(e) for e in errs) / len(errs)
    parts = ['mean %.4f' % mean]
    for g, idx in GROUPS.items():
        parts.append('%s %.4f' % (g, sum(sum(e[i] for i in idx) / len(idx) for e in errs) / len(errs)))
    return ' '.join(parts)


def run_teacher(binary, predictor, pics, out):
    """dlib's detector and 68-point predictor on every picture (photos under 1,000 pixels doubled)."""
    def run(f):
        from PIL import Image
        small = [p for p in pics if max(Image.open(p).size) < 1000]
        large = [p for p in pics if p not in small]
        for group, up in ((small, '1'), (large, '0')):
            if group:
                subprocess.run(['nice', binary, predictor, up], input='\n'.join(group) + '\n', text=True, stdout=f,
                               check=True)
    return fa_detector_boxes.cached_lines(out, run, 'path')


def align(build, pic, rect, work):
    fd, js = tempfile.mkstemp(suffix='.json', dir=work)
    os.close(fd)
    png = js[:-5] + '.png'
    l, t, r, b = rect
    rc = subprocess.run([os.path.join(build, 'tools/alignment/align'), pic, str(l), str(t), str(r - l), str(b - t), js,
                         png, '--scale', '1'], capture_output=True)
    pts = None
    if rc.returncode == 0:
        with open(js) as f:
            pts = json.load(f)['points']
    for p in (js, png):
        if os.path.exists(p):
            os.remove(p)
    return pts


COLOURS = [((0, 18), (255, 220, 0)), ((19, 38), (255, 128, 0)), ((39, 62), (0, 255, 255)), ((63, 74), (0, 255, 0)),
           ((75, 86), (255, 0, 255)), ((87, 94), (255, 80, 80))]


def draw(pic, lab, found, path):
    """The face and a margin, enlarged to about 480 pixels: the labels as small white dots, the
    program's points as coloured dots joined along each group."""
    from PIL import Image, ImageDraw
    img = Image.open(pic).convert('RGB')
    l, t, r, b = lab['box']
    side = r - l
    box = (int(max(0, l - 0.35 * side)), int(max(0, t - 0.35 * side)), int(min(img.width, r + 0.35 * side)),
           int(min(img.height, b + 0.35 * side)))
    crop = img.crop(box)
    k = 480.0 / max(crop.width, crop.height)
    crop = crop.resize((max(1, int(crop.width * k)), max(1, int(crop.height * k))), Image.BICUBIC)
    d = ImageDraw.Draw(crop)
    tr = lambda p: ((p[0] - box[0] + 0.5) * k - 0.5, (p[1] - box[1] + 0.5) * k - 0.5)
    for x, y in map(tr, lab['pts']):
        d.ellipse((x - 1.5, y - 1.5, x + 1.5, y + 1.5), fill=(255, 255, 255))
    if found:
        pts = [tr(p) for p in found['points']]
        for (a, b2), c in COLOURS:
            d.line(pts[a:b2 + 1], fill=c, width=1)
            for x, y in pts[a:b2 + 1]:
                d.ellipse((x - 2, y - 2, x + 2, y + 2), outline=c)
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    crop.save(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--store', required=True)
    ap.add_argument('--photos', required=True)
    ap.add_argument('--split', default='eval')
    ap.add_argument('--out', required=True)
    ap.add_argument('--build', action='append', required=True)
    ap.add_argument('--teacher', nargs=2)
    ap.add_argument('--sensitivity', type=int, default=0)
    ap.add_argument('--threads', type=int, default=2)
    ap.add_argument('--enlarge', type=int, default=0)
    ap.add_argument('--sensitivity-every', type=int, default=1)
    ap.add_argument('--rolled-copies', type=float, default=0,
                    help='also every photo turned by +-ANGLE degrees about its centre (edges repeated), '
                         'its labels turned with it')
    ap.add_argument('--overlay', action='append', default=[],
                    help='NAME=KEY: draws face KEY (the store id#face) with the points of the first build')
    ap.add_argument('--overlay-dir', default='')
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    items = load(a.store, a.photos, a.split, a.enlarge, a.out)
    if a.rolled_copies:
        items += turned_copies(items, a.rolled_copies, a.out)
    pics = [p for p, _ in items]
    builds = [b.split('=', 1) for b in a.build]
    dumps = {name: fa_detector_boxes.dump(path, pics, os.path.join(a.out, name + '.dump.jsonl'), a.threads) for name, path in builds}
    teacher = run_teacher(a.teacher[0], a.teacher[1], pics, os.path.join(a.out, 'teacher.jsonl')) if a.teacher else None
    nlab = sum(len(l) for _, l in items)
    print('%d photos, %d labelled faces with 95 points (split %s)' % (len(items), nlab, a.split))
    # Per face: each build's points and rectangle, the teacher's shared points.
    rows = []
    for pic, labels in items:
        per = {}
        for name, _ in builds:
            faces = dumps[name].get(pic, [])
            m = match(labels, [f['rect'] for f in faces])
            per[name] = [faces[i] if i >= 0 else None for i in m]
        tpts = [None] * len(labels)
        if teacher is not None:
            tf = teacher.get(pic, [])
            m = match(labels, [f['box'] for f in tf])
            for j, i in enumerate(m):
                if i >= 0:
                    p68 = tf[i]['points']
                    tpts[j] = {i95: p68[i68] for i95, i68 in PAIRS}
        for j, lab in enumerate(labels):
            rows.append((pic, lab, {name: per[name][j] for name, _ in builds}, tpts[j]))
    for name, _ in builds:
        found = sum(1 for r in rows if r[2][name] is not None)
        print('%s: %d of %d labelled faces found' % (name, found, len(rows)))
    if teacher is not None:
        print('teacher: %d of %d labelled faces found' % (sum(1 for r in rows if r[3] is not None), len(rows)))
    common = [r for r in rows if all(r[2][n] is not None for n, _ in builds) and (teacher is None or r[3] is not None)]
    for kind, test in (('upright', lambda lab: abs(lab['roll']) < 16), ('rolled', lambda lab: abs(lab['roll']) >= 16)):
        sel = [r for r in common if test(r[1])]
        print('\n%s faces found by every build%s: %d' % (kind, ' and the teacher' if teacher else '', len(sel)))
        for name, _ in builds:
            print('  %-12s %s' % (name, summary([errors(r[1], r[2][name]['points']) for r in sel])))
        if teacher is not None:
            print('  %-12s %s' % ('68-point', summary([errors(r[1], r[3]) for r in sel])))
    with open(os.path.join(a.out, 'faces.tsv'), 'w') as f:
        for pic, lab, per, tp in rows:
            cells = [pic, lab['key'], '%.1f' % lab['roll']]
            for name, _ in builds:
                e = errors(lab, per[name]['points']) if per[name] else None
                cells.append('%.4f' % (sum(e.values()) / len(e)) if e else '-')
            e = errors(lab, tp) if tp else None
            cells.append('%.4f' % (sum(e.values()) / len(e)) if e else '-')
            f.write('\t'.join(cells) + '\n')
    for spec in a.overlay:
        title, key = spec.split('=', 1)
        for pic, lab, per, _ in rows:
            if lab['key'] == key:
                draw(pic, lab, per[builds[0][0]], os.path.join(a.overlay_dir or a.out, title + '.png'))
    if not a.sensitivity:
        return
    sel = [r for r in rows if abs(r[1]['roll']) < 16 and all(r[2][n] is not None for n, _ in builds)]
    sel = sel[::max(1, a.sensitivity_every)]
    per_face = {id(r[1]): r[2] for r in sel}
    print('\nbox sensitivity, upright faces found by every build: %d (mean of the 11 points; ratio to x1)' % len(sel))
    for name, path in builds:
        jobs = []
        for pic, lab, per, _ in sel:
            l, t, r, b = per[name]['rect']
            side = r - l
            for fname, factor, mx, my in FRAMINGS:
                ns = side * factor
                nl = l + side / 2 - ns / 2 + mx * side
                nt = t + side / 2 - ns / 2 + my * side
                rect = [int(round(nl)), int(round(nt)), int(round(nl + ns)), int(round(nt + ns))]
                jobs.append((fname, pic, lab, rect))
        with ThreadPoolExecutor(a.threads) as ex:
            got = list(ex.map(lambda j: align(path, j[1], j[3], a.out), jobs))
        for title, near in (('', False), (', found side 0.8-1.25 of the canonical', True)):
            by = {}
            for (fname, _, lab, _), pts, (_, pic, _, rect) in zip(jobs, got, jobs):
                if pts is None:
                    continue
                if near and not 0.8 <= framed_side(per_face[id(lab)][name]['rect'], lab) <= 1.25:
                    continue
                e = errors(lab, pts)
                by.setdefault(fname, []).append(sum(e.values()) / len(e))
            base = sum(by.get('x1', [0])) / max(len(by.get('x1', [])), 1)
            cells = []
            for fname, _, _, _ in FRAMINGS:
                v = by.get(fname, [])
                m = sum(v) / len(v) if v else float('nan')
                cells.append('%s %.4f (%.2f, %d)' % (fname, m, m / base if base else float('nan'), len(v)))
            print('  %-12s %s' % (name + title, '; '.join(cells)))


if __name__ == '__main__':
    main()
