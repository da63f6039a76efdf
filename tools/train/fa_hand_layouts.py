#!/usr/bin/python3
"""Hand-labelled face photos for the alignment, and the fits between point layouts.

The sets are the unpacked tarballs of shared/data/faces (helen29, caltech, cmumit, fasseg),
split by `fa_hand_split.tsv`. A layout fit writes each point of a target layout as a weighted
mean of the K source points nearest to it (weights summing to one, so a fit moves with the face
and scales with it), fitted by least squares over faces that carry both layouts, every face
measured in its own outer-eye-corner distance.

    /usr/bin/python3 tools/train/fa_hand_layouts.py fit DATA TEACHER_JSONL... > tools/train/fa_layout_fits.json

fits, on the train split only: 68 -> 95 on GENKI-4K's whole photos (the store's 95 points of
each GENKI crop put back into its photo, dlib's 68 points on the photo), then 68 -> each hand
layout and 95 -> each hand layout, the 95 points there being the 68 -> 95 fit of dlib's points,
and prints the fits' errors on the val split to standard error.
"""
import gzip
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SPLIT = os.path.join(HERE, 'fa_hand_split.tsv')
FITS = os.path.join(HERE, 'fa_layout_fits.json')
STORE = os.path.join(HERE, '..', 'facedata', 'labels', 'store.jsonl.gz')

# Hand layouts: point count, the outer eye corners (None: eye centres, scaled by EYE_RATIO), the
# eye centres, and the rows of the table.
LAYOUTS = {
    'helen29': {'n': 29, 'outer': (8, 9), 'centres': (16, 17), 'eyes': list(range(8, 18)), 'chin': [28]},
    'caltech': {'n': 4, 'outer': None, 'centres': (0, 1), 'eyes': [0, 1], 'chin': []},
    'cmumit': {'n': 6, 'outer': None, 'centres': (0, 1), 'eyes': [0, 1], 'chin': []},
}
# Outer-eye-corner distance over the eye-centre (pupil) distance, the mean over the HELEN train
# split's hand points (fa_hand_layouts.py ratio DATA).
EYE_RATIO = 1.4391


def split_table():
    out = {}
    for line in open(SPLIT):
        if line.startswith('#'):
            continue
        s, f, sha, group, split = line.rstrip('\n').split('\t')
        out[(s, f)] = (split, sha, group)
    return out


def hand_photos(data, split, sets=('helen29', 'caltech', 'cmumit')):
    """[(photo path, set, [{'key', 'pts': [(x, y)], 'roll'}])] of the split."""
    table = split_table()
    out = []
    for s in sets:
        root = os.path.join(data, s + '-train')
        for it in json.load(open(os.path.join(root, 'labels.json')))['images']:
            if table[(s, it['file'])][0] != split:
                continue
            if s == 'helen29':
                faces = [{'points': it['points']}]
            else:
                faces = it.get('faces', [])
            labs = []
            for k, fc in enumerate(faces):
                pts = [tuple(p) for p in fc['points']]
                c = LAYOUTS[s]['centres']
                roll = math.degrees(math.atan2(pts[c[1]][1] - pts[c[0]][1], pts[c[1]][0] - pts[c[0]][0]))
                labs.append({'key': '%s/%s#%d' % (s, it['file'], k), 'set': s, 'pts': pts, 'roll': roll})
            if labs:
                out.append((os.path.join(root, it['file']), s, labs))
    return out


def outer_distance(s, pts):
    lay = LAYOUTS[s]
    if lay['outer']:
        a, b = lay['outer']
        return math.hypot(pts[b][0] - pts[a][0], pts[b][1] - pts[a][1])
    a, b = lay['centres']
    return EYE_RATIO * math.hypot(pts[b][0] - pts[a][0], pts[b][1] - pts[a][1])


def eye_centres(s, pts):
    a, b = LAYOUTS[s]['centres']
    return pts[a], pts[b]


def matches(labs, rects):
    """Index of the rectangle of each hand face (-1 none): the rectangle holds the midpoint of the
    eye centres, its side is 1.2 to 5 eye-centre distances, the nearest centre wins, each once."""
    taken, out = set(), []
    for lab in labs:
        (ax, ay), (bx, by) = eye_centres(lab['set'], lab['pts'])
        mx, my, d = (ax + bx) / 2, (ay + by) / 2, math.hypot(bx - ax, by - ay)
        best, bi = None, -1
        for i, r in enumerate(rects):
            side = r[2] - r[0]
            if i in taken or not (r[0] <= mx <= r[2] and r[1] <= my <= r[3]) or not 1.2 * d <= side <= 5 * d:
                continue
            c = math.hypot((r[0] + r[2]) / 2 - mx, (r[1] + r[3]) / 2 - my)
            if best is None or c < best:
                best, bi = c, i
        if bi >= 0:
            taken.add(bi)
        out.append(bi)
    return out


def teacher_lines(files):
    found = {}
    for fn in files:
        for line in open(fn):
            d = json.loads(line)
            found[d['path']] = d.get('faces', [])
    return found


# --- layout fits -----------------------------------------------------------------------------

def normalised(src, tgt, scale):
    c = src.mean(axis=0)
    return (src - c) / scale, (tgt - c) / scale


def fit_layout(pairs, k=6, ridge=1e-3):
    """pairs: [(src n x 2, tgt m x 2, outer distance)]; returns [[(src index, weight)] per target]."""
    S = np.array([normalised(np.asarray(s, float), np.asarray(t, float), d)[0] for s, t, d in pairs])
    T = np.array([normalised(np.asarray(s, float), np.asarray(t, float), d)[1] for s, t, d in pairs])
    ms, mt = S.mean(axis=0), T.mean(axis=0)
    fits = []
    for j in range(T.shape[1]):
        near = np.argsort(np.hypot(*(ms - mt[j]).T))[:k]
        # rows: x and y of every face; columns: the near points' coordinates
        A = np.concatenate([S[:, near, 0], S[:, near, 1]])
        b = np.concatenate([T[:, j, 0], T[:, j, 1]])
        # weights summing to one: w = w0 + N z with w0 the mean, N a basis of sum-zero vectors
        w0 = np.full(k, 1.0 / k)
        N = np.eye(k)[:, :-1] - np.eye(k)[:, -1:]
        M = A @ N
        z = np.linalg.solve(M.T @ M + ridge * len(pairs) * np.eye(k - 1), M.T @ (b - A @ w0))
        w = w0 + N @ z
        fits.append([(int(i), float(v)) for i, v in zip(near, w)])
    return fits


def apply_fit(fit, src):
    return [(sum(w * src[i][0] for i, w in f), sum(w * src[i][1] for i, w in f)) for f in fit]


def fit_error(fit, pairs):
    e = []
    for s, t, d in pairs:
        got = apply_fit(fit, s)
        e.append(np.mean([math.hypot(g[0] - x, g[1] - y) for g, (x, y) in zip(got, t)]) / d)
    return float(np.mean(e)) if e else float('nan'), len(e)


def load_fits():
    return json.load(open(FITS))


def genki_pairs(data, teacher):
    """(dlib 68, store 95, outer distance of the 95) on GENKI's whole photos, with the store split."""
    photos = {}
    for it in json.load(open(os.path.join(data, 'genki-train', 'labels.json')))['images']:
        if it.get('crop_box'):
            photos[it['existing_crop'].split('/')[-1]] = it
    out = {'train': [], 'val': [], 'test': []}
    with gzip.open(STORE, 'rt') as f:
        for line in f:
            r = json.loads(line)
            if not r['id'].startswith('genki/'):
                continue
            it = photos.get(r['file'].split('/')[-1])
            if not it:
                continue
            fc = [x for x in r.get('faces', []) if len(x.get('pts') or []) == 190]
            if not fc:
                continue
            l, t, side = it['crop_box'][:3]
            k = side / r['w']
            p95 = [((fc[0]['pts'][2 * i] + 0.5) * k + l - 0.5, (fc[0]['pts'][2 * i + 1] + 0.5) * k + t - 0.5)
                   for i in range(95)]
            path = os.path.join(data, 'genki-train', it['file'])
            cands = teacher.get(path, [])
            mx, my = (p95[39][0] + p95[57][0]) / 2, (p95[39][1] + p95[57][1]) / 2
            d = math.hypot(p95[57][0] - p95[39][0], p95[57][1] - p95[39][1])
            best = None
            for c in cands:
                b = c['box']
                if b[0] <= mx <= b[2] and b[1] <= my <= b[3]:
                    best = c
            if best and d > 0:
                out.setdefault(r['split'], []).append((best['points'], p95, d))
    return out


def hand_pairs(data, teacher, split, fit95):
    """Per hand layout: [(dlib 68, hand points, outer distance)] and [(95 from the 68, hand, distance)]."""
    p68, p95 = {}, {}
    for path, s, labs in hand_photos(data, split):
        cands = teacher.get(path, [])
        m = matches(labs, [c['box'] for c in cands])
        for lab, i in zip(labs, m):
            if i < 0:
                continue
            t68 = cands[i]['points']
            d = outer_distance(s, lab['pts'])
            p68.setdefault(s, []).append((t68, lab['pts'], d))
            p95.setdefault(s, []).append((apply_fit(fit95, t68), lab['pts'], d))
    return p68, p95


def main():
    if sys.argv[1] == 'ratio':
        r = [outer_distance('helen29', l['pts']) / math.hypot(*np.subtract(*eye_centres('helen29', l['pts'])))
             for _, _, labs in hand_photos(sys.argv[2], 'train', ('helen29',)) for l in labs]
        print('%.4f over %d faces' % (float(np.mean(r)), len(r)))
        return
    data, files = sys.argv[2], sys.argv[3:]
    teacher = teacher_lines(files)
    g = genki_pairs(data, teacher)
    fits = {'68-95': fit_layout(g['train'])}
    report = {'68-95 val (GENKI)': fit_error(fits['68-95'], g['val'])}
    tr68, tr95 = hand_pairs(data, teacher, 'train', fits['68-95'])
    va68, va95 = hand_pairs(data, teacher, 'val', fits['68-95'])
    for s in LAYOUTS:
        fits['68-' + s] = fit_layout(tr68[s])
        fits['95-' + s] = fit_layout(tr95[s])
        report['68-%s val' % s] = fit_error(fits['68-' + s], va68.get(s, []))
        report['95-%s val' % s] = fit_error(fits['95-' + s], va95.get(s, []))
    report['train faces'] = {'genki': len(g['train']), **{s: len(tr68[s]) for s in LAYOUTS}}
    for k, v in report.items():
        print(k, v, file=sys.stderr)
    json.dump({'fits': fits, 'errors': report}, sys.stdout)


if __name__ == '__main__':
    main()
