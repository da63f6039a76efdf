#!/usr/bin/python3
"""The 95 points of the program's analysis against hand points, beside dlib's 68-point model.

    /usr/bin/python3 tools/train/fa_hand_eval.py --data DATA --split eval --out DIR
        --build NAME=BUILD [--build NAME=BUILD ...] --teacher-out FILE... [--threads 2]
        [--sensitivity 1] [--check NAME] [--overlay NAME=KEY ...] [--overlay-dir DIR]

Each build's `face_measure --dump` analyses every photo of the split as the program does (the
detector's boxes, then the 95 points; photos as they are, so faces under the detector's 60 pixels
are not found). A hand face takes the found rectangle that holds its eye midpoint at a side of
1.2 to 5 eye distances. The 95 points are turned into the hand layout by the train split's
95 -> hand fit, dlib's 68 points (its own detector, photos doubled) by the 68 -> hand fit
(fa_layout_fits.json); every distance is divided by the face's outer-eye-corner distance (HELEN:
its hand corners; Caltech and CMU-MIT: the eye-centre distance times 1.4391). The table gives,
over the faces found by every build and by dlib, the mean over the compared points, the eye
points and the chin (HELEN), per set and over all.

`--sensitivity 1`: each of those upright faces is aligned again by each build's `align` from its
found box scaled by 0.7 and 1.3 about its centre and moved by 10 % of its side each way.
`--check NAME`: per face of build NAME the fit evidence (`align`'s FaFitEvidence) and the error
from its found box and from that box scaled by 0.66 and 1.4, into DIR/check.tsv.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fa_detector_boxes  # noqa: E402
import fa_hand_layouts as hl  # noqa: E402

FRAMINGS = [('x1', 1, 0, 0), ('x0.7', 0.7, 0, 0), ('x1.3', 1.3, 0, 0), ('left 10%', 1, -0.1, 0),
            ('right 10%', 1, 0.1, 0), ('up 10%', 1, 0, -0.1), ('down 10%', 1, 0, 0.1)]


def face_errors(lab, pts, fit):
    """Per hand point: distance over the outer-eye-corner distance."""
    got = hl.apply_fit(fit, pts)
    d = hl.outer_distance(lab['set'], lab['pts'])
    return [math.hypot(g[0] - x, g[1] - y) / d for g, (x, y) in zip(got, lab['pts'])]


def rows_of(errs):
    """(mean, eyes, chin, count) over faces: errs = [(set, per-point errors)]."""
    if not errs:
        return None
    mean = sum(sum(e) / len(e) for _, e in errs) / len(errs)
    eyes = [sum(e[i] for i in hl.LAYOUTS[s]['eyes']) / len(hl.LAYOUTS[s]['eyes']) for s, e in errs]
    chin = [e[hl.LAYOUTS[s]['chin'][0]] for s, e in errs if hl.LAYOUTS[s]['chin']]
    return mean, sum(eyes) / len(eyes), (sum(chin) / len(chin) if chin else float('nan')), len(errs)


def fmt(r):
    return '%.4f | %.4f | %.4f | %d' % r if r else '- | - | - | 0'


CHECK_FRAMINGS = [1, 0.66, 1.4]
EVIDENCE = ['contour', 'brows', 'eyes', 'nose', 'mouth', 'all', 'level1', 'level2']


def align(build, pic, rect, work, evidence=False):
    fd, js = tempfile.mkstemp(suffix='.json', dir=work)
    os.close(fd)
    png = js[:-5] + '.png'
    l, t, r, b = rect
    rc = subprocess.run([os.path.join(build, 'tools/alignment/align'), pic, str(l), str(t), str(r - l), str(b - t), js,
                         png, '--scale', '1'], capture_output=True)
    pts = None
    if rc.returncode == 0:
        with open(js) as f:
            d = json.load(f)
            pts = [tuple(p) for p in d['points']]
            if evidence:
                pts = (pts, d['evidence'])
    for p in (js, png):
        if os.path.exists(p):
            os.remove(p)
    return pts


def framed(rect, factor, mx, my):
    l, t, r, b = rect
    side = r - l
    ns = side * factor
    nl = l + side / 2 - ns / 2 + mx * side
    nt = t + side / 2 - ns / 2 + my * side
    return [int(round(nl)), int(round(nt)), int(round(nl + ns)), int(round(nt + ns))]


def agreement(a, b):
    """Mean distance between two 95-point shapes over the first one's outer-eye-corner distance."""
    d = math.hypot(a[57][0] - a[39][0], a[57][1] - a[39][1])
    return sum(math.hypot(p[0] - q[0], p[1] - q[1]) for p, q in zip(a, b)) / 95 / max(d, 1e-6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True)
    ap.add_argument('--split', default='eval')
    ap.add_argument('--out', required=True)
    ap.add_argument('--build', action='append', required=True)
    ap.add_argument('--teacher-out', nargs='+', required=True)
    ap.add_argument('--threads', type=int, default=2)
    ap.add_argument('--sensitivity', type=int, default=0)
    ap.add_argument('--check', default='')
    ap.add_argument('--overlay', action='append', default=[])
    ap.add_argument('--overlay-dir', default='')
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    fits = hl.load_fits()['fits']
    items = hl.hand_photos(a.data, a.split)
    pics = [p for p, _, _ in items]
    builds = [b.split('=', 1) for b in a.build]
    dumps = {n: fa_detector_boxes.dump(p, pics, os.path.join(a.out, n + '.dump.jsonl'), a.threads) for n, p in builds}
    teacher = hl.teacher_lines(a.teacher_out)
    rows = []
    for pic, s, labs in items:
        per = {}
        for n, _ in builds:
            faces = dumps[n].get(pic, [])
            m = hl.matches(labs, [f['rect'] for f in faces])
            per[n] = [faces[i] if i >= 0 else None for i in m]
        tf = teacher.get(pic, [])
        m = hl.matches(labs, [f['box'] for f in tf])
        t68 = [tf[i]['points'] if i >= 0 else None for i in m]
        for j, lab in enumerate(labs):
            rows.append((pic, lab, {n: per[n][j] for n, _ in builds}, t68[j]))
    nlab = len(rows)
    print('split %s: %d photos, %d hand faces (%s)' % (a.split, len(items), nlab, ', '.join(
        '%s %d' % (s, sum(1 for r in rows if r[1]['set'] == s)) for s in hl.LAYOUTS)))
    for n, _ in builds:
        print('%s found %d' % (n, sum(1 for r in rows if r[2][n])))
    print('dlib found %d' % sum(1 for r in rows if r[3]))
    common = [r for r in rows if all(r[2][n] for n, _ in builds) and r[3]]
    print('\n| faces | set | %s |' % ' | '.join('%s mean / eyes / chin / n' % n for n, _ in builds + [('dlib 68', '')]))
    for title, sel in (('found by all', common),):
        for s in list(hl.LAYOUTS) + ['all']:
            part = [r for r in sel if s == 'all' or r[1]['set'] == s]
            cells = [fmt(rows_of([(r[1]['set'], face_errors(r[1], r[2][n]['points'], fits['95-' + r[1]['set']]))
                                  for r in part])) for n, _ in builds]
            cells.append(fmt(rows_of([(r[1]['set'], face_errors(r[1], r[3], fits['68-' + r[1]['set']])) for r in part])))
            print('| %s | %s | %s |' % (title, s, ' | '.join(cells)))
    for n, _ in builds:
        mine = [r for r in rows if r[2][n]]
        print('| found by %s | all | %s |' % (n, fmt(rows_of(
            [(r[1]['set'], face_errors(r[1], r[2][n]['points'], fits['95-' + r[1]['set']])) for r in mine]))))
    with open(os.path.join(a.out, 'faces.tsv'), 'w') as f:
        for pic, lab, per, t in rows:
            cells = [pic, lab['key'], '%.1f' % lab['roll']]
            for n, _ in builds:
                e = face_errors(lab, per[n]['points'], fits['95-' + lab['set']]) if per[n] else None
                cells.append('%.4f' % (sum(e) / len(e)) if e else '-')
            e = face_errors(lab, t, fits['68-' + lab['set']]) if t else None
            cells.append('%.4f' % (sum(e) / len(e)) if e else '-')
            f.write('\t'.join(cells) + '\n')
    for spec in a.overlay:
        title, key = spec.split('=', 1)
        for pic, lab, per, _ in rows:
            if lab['key'] == key and per[builds[0][0]]:
                draw(pic, lab, per[builds[0][0]], os.path.join(a.overlay_dir or a.out, title + '.png'))
    if a.check:
        # The fit evidence (align's FaFitEvidence) and the error of every face the build found, from
        # its found box and from that box scaled by 0.66 and 1.4 (the framings that break shapes).
        # The found box is the detector's, the same in every build: taken from the first build that
        # kept the face (a build whose fit check refused it has none).
        path = dict(builds)[a.check]
        box = lambda r: next(r[2][n]['rect'] for n, _ in builds if r[2][n])
        sel = [r for r in rows if any(r[2][n] for n, _ in builds)]
        jobs = [(r, k) for r in sel for k in CHECK_FRAMINGS]
        with ThreadPoolExecutor(a.threads) as ex:
            got = list(ex.map(lambda j: align(path, j[0][0], framed(box(j[0]), j[1], 0, 0), a.out, True), jobs))
        with open(os.path.join(a.out, 'check.tsv'), 'w') as f:
            f.write('# file\tface\tframing\terror\t%s\n' % '\t'.join(EVIDENCE))
            for (r, k), res in zip(jobs, got):
                if res is None:
                    continue
                pts, ev = res
                e = face_errors(r[1], pts, fits['95-' + r[1]['set']])
                f.write('%s\t%s\t%g\t%.4f\t%s\n' % (r[0], r[1]['key'], k, sum(e) / len(e),
                                                     '\t'.join(str(ev[n]) for n in EVIDENCE)))
    if not a.sensitivity:
        return
    sel = [r for r in common if abs(r[1]['roll']) < 16]
    print('\nbox sensitivity over %d upright faces: mean error (ratio to x1)' % len(sel))
    for n, path in builds:
        jobs = [(fname, r, framed(r[2][n]['rect'], k, mx, my)) for r in sel for fname, k, mx, my in FRAMINGS]
        with ThreadPoolExecutor(a.threads) as ex:
            got = list(ex.map(lambda j: align(path, j[1][0], j[2], a.out), jobs))
        by = {}
        for (fname, r, _), pts in zip(jobs, got):
            if pts is not None:
                e = face_errors(r[1], pts, fits['95-' + r[1]['set']])
                by.setdefault(fname, []).append(sum(e) / len(e))
        base = sum(by['x1']) / len(by['x1'])
        print('| %s | %s |' % (n, ' | '.join('%s %.4f (%.2f, %d)' % (f, sum(by.get(f, [0])) / max(1, len(by.get(f, []))),
                                                                     sum(by.get(f, [0])) / max(1, len(by.get(f, []))) / base,
                                                                     len(by.get(f, []))) for f, _, _, _ in FRAMINGS)))


# Point groups: first, last, closed, colour.
GROUPS = [(0, 18, False, (255, 220, 0)), (19, 28, True, (255, 128, 0)), (29, 38, True, (255, 128, 0)),
          (39, 50, True, (0, 255, 255)), (51, 62, True, (0, 255, 255)), (63, 74, False, (0, 255, 0)),
          (75, 86, True, (255, 0, 255)), (87, 94, True, (255, 80, 80))]


def draw(pic, lab, found, path, size=240):
    """The face and a margin at `size` pixels: hand points as white dots, the program's points as
    coloured dots joined along each group."""
    from PIL import Image, ImageDraw
    img = Image.open(pic).convert('RGB')
    l, t, r, b = found['rect']
    side = r - l
    box = (int(max(0, l - 0.3 * side)), int(max(0, t - 0.3 * side)), int(min(img.width, r + 0.3 * side)),
           int(min(img.height, b + 0.3 * side)))
    crop = img.crop(box)
    k = float(size) / max(crop.width, crop.height)
    crop = crop.resize((max(1, int(crop.width * k)), max(1, int(crop.height * k))), Image.BICUBIC)
    d = ImageDraw.Draw(crop)
    tr = lambda p: ((p[0] - box[0] + 0.5) * k - 0.5, (p[1] - box[1] + 0.5) * k - 0.5)
    pts = [tr(p) for p in found['points']]
    for a0, b0, closed, c in GROUPS:
        line = pts[a0:b0 + 1] + (pts[a0:a0 + 1] if closed else [])
        d.line(line, fill=c, width=1)
        for x, y in pts[a0:b0 + 1]:
            d.ellipse((x - 1, y - 1, x + 1, y + 1), outline=c)
    for x, y in map(tr, lab['pts']):
        d.rectangle((x - 1, y - 1, x + 1, y + 1), fill=(255, 255, 255))
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    crop.save(path)


if __name__ == '__main__':
    main()
