#!/usr/bin/python3
"""A label store of whole photos for the alignment trainer, from shared/data/faces.

    /usr/bin/python3 tools/train/fa_hand_store.py DATA BUILD OUT.jsonl.gz TEACHER_JSONL...
    /usr/bin/python3 tools/train/fa_hand_store.py --draw STORE.jsonl.gz OUT.jsonl.gz

Faces, in the store's format (tools/facedata/store.py), with DATA as the sources folder:
- GENKI-4K's whole photos (genki-train): the store's 95 points of each GENKI crop put back into
  its photo; the store's split (train or val).
- HELEN, Caltech and CMU-MIT photos of the train and val splits of fa_hand_split.tsv: dlib's 68
  points (its own detector, photos doubled) turned into the 95 by the 68 -> 95 fit
  (fa_layout_fits.json), kept only where dlib's points, turned into the hand layout, lie within
  0.08 outer-eye-corner distances of the hand points on average.
- FASSEG's train and val photos, WIDER's and the face-mask set's photos (train): dlib's faces
  with a detection score of 0.5 or more, turned into the 95 the same way (no hand points to
  check them against).
Never the eval split. The canonical box comes from BUILD's facedata_label.

`--draw` keeps every val photo and draws train photos per set at random (seed 133) until DRAW's
face count of the set is reached: the installed stage 1 was trained on that draw (the whole
store took about twice the time a training run had).
"""
import gzip
import json
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fa_hand_layouts as hl  # noqa: E402

ACK = {
    'genki': 'MPLab GENKI-4K; acknowledge as "http://mplab.ucsd.edu, The MPLab GENKI-4K Dataset."',
    'helen29': 'Helen (V. Le et al., ECCV 2012), 29 points of F. Zhou, J. Brandt, Z. Lin, ICCV 2013; research',
    'caltech': 'Caltech 10,000 Web Faces (M. Fink, R. Fergus, Caltech Vision Group); not-for-profit research',
    'cmumit': 'CMU-MIT face test sets (K.-K. Sung, T. Poggio; H. A. Rowley, S. Baluja, T. Kanade); research',
    'fasseg': 'FASSEG (K. Khan, M. Mauro, R. Leonardi et al.; MIT-CBCL, FEI, Pointing\'04); research',
    'wider': 'WIDER FACE (S. Yang, P. Luo, C. C. Loy, X. Tang); CC BY-NC-ND 2.0, research only',
    'facemask': 'Face mask detection photos; CC0',
}
DRAW = {'genki': 500, 'caltech': 600, 'helen29': 200, 'cmumit': 150, 'fasseg': 200, 'wider': 200, 'facemask': 100}
MAX_HAND_ERROR = 0.08
MIN_SCORE = 0.5


def draw(store, out):
    import random
    rng = random.Random(133)
    recs = [json.loads(line) for line in gzip.open(store, 'rt')]
    by = {}
    for r in recs:
        by.setdefault((r['source'], r['split']), []).append(r)
    kept, counts = [], {}
    for (s, split), rs in by.items():
        if split == 'val':
            kept += rs
            continue
        rng.shuffle(rs)
        k = 0
        for r in rs:
            if k >= DRAW[s]:
                break
            kept.append(r)
            k += len(r['faces'])
        counts[s] = k
    rng.shuffle(kept)
    with gzip.open(out, 'wt') as f:
        for r in kept:
            f.write(json.dumps(r) + '\n')
    print('drawn train faces', counts, file=sys.stderr)


def main():
    if sys.argv[1] == '--draw':
        draw(sys.argv[2], sys.argv[3])
        return
    data, build, out, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    teacher = hl.teacher_lines(files)
    fits = hl.load_fits()['fits']
    f6895 = fits['68-95']
    table = hl.split_table()
    photos = []  # (set, file, w, h, split, [95 points lists])
    counts = {}
    # GENKI: the store's own 95 points.
    g = {}
    for it in json.load(open(os.path.join(data, 'genki-train', 'labels.json')))['images']:
        if it.get('crop_box'):
            g[it['existing_crop'].split('/')[-1]] = it
    with gzip.open(hl.STORE, 'rt') as f:
        for line in f:
            r = json.loads(line)
            it = g.get(r['file'].split('/')[-1]) if r['id'].startswith('genki/') else None
            fc = [x for x in r.get('faces', []) if len(x.get('pts') or []) == 190] if it else []
            if not fc or r['split'] not in ('train', 'val'):
                continue
            l, t, side = it['crop_box'][:3]
            k = side / r['w']
            p = [((fc[0]['pts'][2 * i] + 0.5) * k + l - 0.5, (fc[0]['pts'][2 * i + 1] + 0.5) * k + t - 0.5)
                 for i in range(95)]
            photos.append(('genki', it['file'], it['width'], it['height'], r['split'], [p]))
    # Hand sets: dlib's points checked against the hand points.
    for split in ('train', 'val'):
        for path, s, labs in hl.hand_photos(data, split):
            cands = teacher.get(path, [])
            m = hl.matches(labs, [c['box'] for c in cands])
            kept = []
            for lab, i in zip(labs, m):
                if i < 0:
                    counts[(s, 'no teacher')] = counts.get((s, 'no teacher'), 0) + 1
                    continue
                t68 = cands[i]['points']
                got = hl.apply_fit(fits['68-' + s], t68)
                d = hl.outer_distance(s, lab['pts'])
                e = sum(math.hypot(a[0] - b[0], a[1] - b[1]) for a, b in zip(got, lab['pts'])) / len(got) / d
                if e > MAX_HAND_ERROR:
                    counts[(s, 'teacher off the hand points')] = counts.get((s, 'teacher off the hand points'), 0) + 1
                    continue
                kept.append(hl.apply_fit(f6895, t68))
            if kept:
                rel = os.path.relpath(path, os.path.join(data, s + '-train'))
                w, h = _size(data, s, rel)
                photos.append((s, rel, w, h, split, kept))
    # Sets without hand points.
    for s in ('fasseg', 'wider', 'facemask'):
        for it in json.load(open(os.path.join(data, s + '-train', 'labels.json')))['images']:
            split = table[(s, it['file'])][0] if s == 'fasseg' else 'train'
            if split not in ('train', 'val'):
                continue
            cands = [c for c in teacher.get(os.path.join(data, s + '-train', it['file']), []) if c['score'] >= MIN_SCORE]
            if cands:
                photos.append((s, it['file'], it['width'], it['height'], split,
                               [hl.apply_fit(f6895, c['points']) for c in cands]))
    # Canonical boxes.
    req = []
    for n, (s, f, w, h, split, faces) in enumerate(photos):
        for k, p in enumerate(faces):
            req.append(json.dumps({'id': '%d/%d' % (n, k), 'points': [list(q) for q in p]}))
    res = subprocess.run([os.path.join(build, 'tools/facedata/reader/facedata_label')], input='\n'.join(req) + '\n',
                         capture_output=True, text=True, check=True).stdout
    boxes = {}
    for line in res.splitlines():
        o = json.loads(line)
        boxes[o['id']] = o.get('canonical')
    nfaces = {}
    with gzip.open(out, 'wt') as f:
        for n, (s, file, w, h, split, faces) in enumerate(photos):
            fl = []
            for k, p in enumerate(faces):
                b = boxes.get('%d/%d' % (n, k))
                if not b:
                    continue
                fl.append({'pts': [round(c, 1) for q in p for c in q], 'box': [round(v, 1) for v in b], 'ypr': None,
                           'smile': None})
            if not fl:
                continue
            nfaces[(s, split)] = nfaces.get((s, split), 0) + len(fl)
            rec = {'id': '%s/%s' % (s, file), 'file': '%s-train/%s' % (s, file), 'sha': '', 'w': w, 'h': h,
                   'kind': 'face', 'whole': True, 'group': s, 'person': '%s/%s' % (s, file), 'split': split,
                   'source': s, 'licence': ACK[s], 'faces': fl}
            f.write(json.dumps(rec) + '\n')
    for k in sorted(nfaces):
        print('faces', k, nfaces[k], file=sys.stderr)
    for k in sorted(counts):
        print('left out', k, counts[k], file=sys.stderr)


_SIZES = {}


def _size(data, s, rel):
    if s not in _SIZES:
        _SIZES[s] = {it['file']: (it['width'], it['height'])
                     for it in json.load(open(os.path.join(data, s + '-train', 'labels.json')))['images']}
    return _SIZES[s][rel]


if __name__ == '__main__':
    main()
