"""Whole photos of people from shared/data/faces, split for training, validation and evaluation.

  photosets.py [--cache CACHE] split    unpack the tarballs under CACHE/sources/photosets, write
                                        labels/photosets.jsonl.gz (committed: names, hashes and
                                        labels only, never a photo)
  photosets.py [--cache CACHE] check    unpack and check every stored photo's SHA-1
  photosets.py [--cache CACHE] counts   photos, faces and faces of 60 pixels or more per set and split
  photosets.py training-store OUT       the label store with the photo sets' train and val lines
                                        (never an eval line), for fd_train --store OUT

The store's format (store.py), with the splits "train", "val" and "eval": "eval" is kept apart from
every training and every choice (thresholds, stage counts, installs), which are made on "val".
Photos are split by person (FASSEG's subjects; every other set by photo), near-duplicate photos
(16 x 16 difference hash within 10 bits, across all sets) and copies of one content (MD5) on one
side. Photos whose faces the label store already holds (GENKI's photos behind its crops, Caltech
photos behind web-face crops) take that store's side: never "eval". Faces:

- Caltech, CMU-MIT, HELEN: four points (eyes, nose, mouth centre; from the set's hand points),
  the canonical box fitted to them as for the web faces (`facedata_label`);
- FASSEG: the four points from the centres of its eye, nose and mouth masks;
- WIDER, face masks: the set's hand box ("hand": true), the canonical box by HAND_BOX_RULE;
  WIDER's invalid faces are "ignore" (unscored);
- GENKI: its old crop's canonical box placed where the crop sits in the photo (training only).

Tags per face for the per-pose rows: "frontal", "three-quarter", "profile" (FASSEG's pan label,
else the nose's offset from the eyes' middle), "turned" (WIDER's atypical pose), "rolled" (the
eye line 20 degrees or more off level), "occluded" (WIDER's occlusion, a face mask, a mask
worn wrongly, the set's occluded flag).
"""
import argparse
import collections
import gzip
import hashlib
import json
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'labels', 'photosets.jsonl.gz')
STORE = os.path.join(HERE, 'labels', 'store.jsonl.gz')
TARS = os.environ.get('PHOTOSETS_DIR', '/work/shared/data/faces')
DEFAULT_CACHE = '/work/cache/facedata'

# Each set: its tarball, the store group, its licence and the acknowledgement its README asks for.
SETS = {
    'wider': ('wider-train', 'WIDER FACE', 'CC BY-NC-ND 2.0: research use only, no copies passed on',
              'S. Yang, P. Luo, C. C. Loy, X. Tang, "WIDER FACE: A Face Detection Benchmark", IEEE CVPR 2016.'),
    'facemask': ('facemask-train', 'face masks', 'CC0', 'Kaggle face mask detection photos (CC0).'),
    'caltech': ('caltech-train', 'Caltech web faces photos', 'not-for-profit research; never ship a photo',
                'Caltech 10,000 Web Faces, collected by Michael Fink while visiting the Caltech Vision Group.'),
    'cmumit': ('cmumit-train', 'CMU-MIT', 'research; acknowledgement asked',
               'H. Rowley, S. Baluja, T. Kanade (CMU) and K.-K. Sung, T. Poggio (MIT) face test sets.'),
    'genki': ('genki-train', 'GENKI-4K photos', 'research; cite MPLab',
              'http://mplab.ucsd.edu, The MPLab GENKI-4K Dataset.'),
    'fasseg': ('fasseg-train', 'FASSEG', 'research; cite the papers',
               'K. Khan, M. Mauro, R. Leonardi, ICIP 2015; K. Khan, M. Mauro, P. Migliorati, R. Leonardi, ICME 2017.'),
    'helen': ('helen29-train', 'HELEN', 'research', 'HELEN face photos (V. Le et al., ECCV 2012).'),
    'negatives': ('negatives-train', 'face-free grey photos', 'research', 'Haar-training negatives.'),
}
# Shares of each set's people for evaluation and validation; the rest trains.
EVAL_SHARE = {'wider': 0.4, 'facemask': 0.35, 'caltech': 0.5, 'cmumit': 0.4, 'genki': 0.0, 'fasseg': 0.35,
              'helen': 0.35, 'negatives': 1.0}
VAL_SHARE = 0.1
# A hand box (left, top, width, height: hairline to chin, cheek to cheek) to the canonical box: a
# square of side k x width, centred across, its bottom at the box's bottom plus d x width. Fitted on
# the training photos' program boxes (median scale and shift, `fd_eval --split train`).
HAND_BOX_RULE = {'wider': (1.12, 0.0), 'facemask': (1.1, -0.06)}
NEAR_BITS = 10      # difference-hash distance of near-duplicate photos
ROLLED = 20         # degrees of the eye line
THREE_QUARTER = 20  # degrees of yaw
PROFILE = 60


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def sha1_16(path):
    with open(path, 'rb') as f:
        return hashlib.sha1(f.read()).hexdigest()[:16]


def md5(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()


def unpack(cache):
    root = os.path.join(cache, 'sources', 'photosets')
    os.makedirs(root, exist_ok=True)
    for name, (tar, *_rest) in SETS.items():
        if not os.path.isdir(os.path.join(root, tar)):
            subprocess.run(['tar', 'xzf', os.path.join(TARS, tar + '.tar.gz'), '-C', root], check=True)
    return root


def dhash(path):
    """16 x 16 difference hash of the grey photo, as 256 bits in a Python int."""
    from PIL import Image
    with Image.open(path) as im:
        g = im.convert('L').resize((17, 16), Image.BILINEAR)
        px = list(g.getdata())
    bits = 0
    for y in range(16):
        for x in range(16):
            bits = (bits << 1) | (px[y * 17 + x] > px[y * 17 + x + 1])
    return bits


def yaw_tag(yaw):
    a = abs(yaw)
    return 'profile' if a >= PROFILE else 'three-quarter' if a >= THREE_QUARTER else 'frontal'


def four_tags(four):
    """Pose and roll tags of four points (eye on the photo's left, eye on its right, nose, mouth)."""
    (lx, ly), (rx, ry), (nx, ny), (mx, my) = four
    iod = math.hypot(rx - lx, ry - ly)
    tags = []
    if iod > 0:
        roll = math.degrees(math.atan2(ry - ly, rx - lx))
        # The nose tip's offset from the eyes' middle along the eye line, in eye distances, is
        # about 0.6 tan(yaw) (a nose 0.6 eye distances deep).
        c, s = (rx - lx) / iod, (ry - ly) / iod
        off = ((nx - (lx + rx) / 2) * c + (ny - (ly + ry) / 2) * s) / iod
        tags.append(yaw_tag(math.degrees(math.atan(off / 0.6))))
        if abs(roll) >= ROLLED:
            tags.append('rolled')
    return tags


def hand_box(rule, box):
    k, d = rule
    left, top, w, h = box
    side = k * w
    return [left + w / 2 - side / 2, top + h + d * w - side, side]


def fasseg_four(mask_path):
    """Four points from FASSEG's masks: the centres of the eye pixels left and right of the widest
    gap between them (one eye seen: that eye twice), of the nose and of the mouth; None without
    them."""
    import numpy as np
    from PIL import Image
    with Image.open(mask_path) as im:
        m = np.asarray(im)
    ys, xs = np.nonzero(m == 3)
    if xs.size == 0 or not (m == 4).any() or not (m == 5).any():
        return None
    centre = lambda v: [float(np.nonzero(m == v)[1].mean()), float(np.nonzero(m == v)[0].mean())]
    order = np.sort(xs)
    gaps = np.diff(order)
    left = right = np.ones(xs.size, bool)
    if gaps.size and gaps.max() > 4:
        mid = (order[gaps.argmax()] + order[gaps.argmax() + 1]) / 2
        left, right = xs < mid, xs >= mid
    eye = lambda sel: [float(xs[sel].mean()), float(ys[sel].mean())]
    return [eye(left), eye(right), centre(4), centre(5)]


def fasseg_pan(source_file):
    m = re.search(r'personne\d+([+-]\d+)([+-]\d+)\.', source_file)
    return int(m.group(2)) if m else 0


def canonical_from_four(tool, requests):
    if not requests:
        return {}
    text = ''.join(json.dumps({'id': k, 'four': v}) + '\n' for k, v in requests)
    out = subprocess.run([tool], input=text, capture_output=True, text=True, check=True).stdout
    res = {}
    for line in out.splitlines():
        o = json.loads(line)
        if 'error' not in o:
            res[o['id']] = o['canonical']
    return res


def read_store(path):
    with gzip.open(path, 'rt') as f:
        return [json.loads(line) for line in f if line.strip()]


def r1(v):
    return round(v, 1) + 0.0


def rank(key):
    return int(hashlib.sha1(key.encode()).hexdigest()[:8], 16) / 2**32


def build(cache, tool):
    root = unpack(cache)
    store = read_store(STORE)
    store_side = {}  # old store: web-face crop number and GENKI file number -> side
    for p in store:
        m = re.match(r'webfaces/(\d+)$', p['id'])
        if m:
            store_side[('caltech', int(m.group(1)))] = p['split']
        m = re.match(r'genki/.*?(\d{4})$', p['id'])
        if m:
            store_side[('genki', int(m.group(1)))] = p['split']
    photos, requests = [], []
    for name, (tar, group, licence, ack) in SETS.items():
        with open(os.path.join(root, tar, 'labels.json')) as f:
            images = json.load(f)['images']
        for im in images:
            path = os.path.join(root, tar, im['file'])
            rec = {'id': 'photosets/%s/%s' % (name, os.path.splitext(os.path.basename(im['file']))[0]),
                   'file': os.path.relpath(path, os.path.join(cache, 'sources')), 'sha': sha1_16(path),
                   'w': im['width'], 'h': im['height'], 'kind': 'negative' if name == 'negatives' else 'face',
                   'whole': False, 'group': group, 'person': None, 'split': None,
                   'source': '%s (shared/data/faces/%s.tar.gz): %s' % (group, tar, im.get('source_file', im['file'])),
                   'licence': licence + '. Acknowledge: ' + ack, 'faces': []}
            rec['_set'], rec['_path'], rec['_held'] = name, path, None
            rec['person'] = rec['id']
            if name == 'fasseg' and im['group'].startswith('V3'):
                rec['person'] = 'photosets/fasseg/' + im['group']
            faces = rec['faces']
            if name in ('wider', 'facemask'):
                for f in im['faces']:
                    if f['box'][2] <= 0 or f['box'][3] <= 0:
                        continue
                    face = {'box': [r1(v) for v in hand_box(HAND_BOX_RULE[name], f['box'])], 'hand': True,
                            'ypr': None, 'smile': None, 'tags': []}
                    if name == 'wider':
                        if f['pose'] == 1:
                            face['tags'].append('turned')
                        if f['occlusion'] > 0:
                            face['tags'].append('occluded')
                        if f['invalid']:
                            face['ignore'] = True
                    else:
                        if f['class'] != 'without_mask' or f.get('occluded'):
                            face['tags'].append('occluded')
                    faces.append(face)
            elif name in ('caltech', 'cmumit', 'helen'):
                if name == 'helen':
                    p = im['points']
                    mean = lambda idx: [sum(p[i][0] for i in idx) / len(idx), sum(p[i][1] for i in idx) / len(idx)]
                    fours = [([p[16], p[17], mean([18, 19]), mean([24, 25, 26, 27])], None)]
                elif name == 'cmumit':
                    fours = []
                    for f in im['faces']:
                        e1, e2, nose, _, mouth, _ = f['points']
                        fours.append(([min(e1, e2), max(e1, e2), nose, mouth], f))
                else:
                    fours = [(f['points'], f) for f in im['faces']]
                    for f in im['faces']:
                        if f.get('in_existing_webfaces_crops'):
                            side = store_side.get(('caltech', f['gt_line']))
                            if side:
                                rec['_held'] = max([rec['_held'] or 'train', side], key=HELD.index)
                for n, (four, f) in enumerate(fours):
                    requests.append(('%s#%d' % (rec['id'], n), four))
                    faces.append({'four': [r1(c) for pt in four for c in pt], 'ypr': None, 'smile': None,
                                  'tags': four_tags(four), '_box': f['box'][:3] if f else None})
            elif name == 'fasseg':
                four = fasseg_four(os.path.join(root, tar, im['mask']))
                if four is None:
                    continue
                pan = fasseg_pan(im['source_file']) if im['group'].startswith('V3') else 0
                tags = [yaw_tag(pan)] + [t for t in four_tags(four) if t == 'rolled']
                requests.append(('%s#0' % rec['id'], four))
                faces.append({'four': [r1(c) for pt in four for c in pt], 'ypr': [float(pan), None, None],
                              'smile': None, 'tags': tags})
            elif name == 'genki':
                n = int(re.search(r'(\d{4})', im['file']).group(1))
                side = store_side.get(('genki', n))
                old = next((p for p in store if re.match(r'genki/.*%04d$' % n, p['id'])), None)
                rec['_held'] = side or 'train'
                if not im.get('crop_box') or not old or not old['faces']:
                    continue
                cl, ct, cw, ch = im['crop_box']
                k = cw / old['w']
                b = old['faces'][0]['box']
                faces.append({'box': [r1(cl + (b[0] + 0.5) * k - 0.5), r1(ct + (b[1] + 0.5) * k - 0.5), r1(b[2] * k)],
                              'hand': True, 'ypr': old['faces'][0]['ypr'], 'smile': im.get('smile'),
                              'tags': [yaw_tag(math.degrees(im['yaw']))]})
            if rec['kind'] == 'face' and not faces:
                continue
            photos.append(rec)
    boxes = canonical_from_four(tool, requests)
    for rec in photos:
        for n, face in enumerate(rec['faces']):
            if 'four' not in face:
                continue
            box = boxes.get('%s#%d' % (rec['id'], n))
            if box is None:
                # Points the template cannot fit (a drawn face, points on a line): the set's own
                # box, unscored.
                fallback = face.get('_box')
                if fallback is None:
                    xs, ys = face['four'][0::2], face['four'][1::2]
                    side = max(max(xs) - min(xs), max(ys) - min(ys), 1.0) * 2
                    fallback = [(min(xs) + max(xs) - side) / 2, (min(ys) + max(ys) - side) / 2, side]
                box = fallback
                face['ignore'] = True
            face['box'] = [r1(v) for v in box]
            face.pop('_box', None)
    split(photos)
    out = []
    for rec in photos:
        out.append({k: v for k, v in rec.items() if not k.startswith('_')})
    raw = ''.join(json.dumps(p, separators=(',', ':')) + '\n' for p in out).encode()
    with open(OUT, 'wb') as f:
        with gzip.GzipFile(fileobj=f, mode='wb', compresslevel=9, mtime=0) as z:
            z.write(raw)
    log('photosets: %d photos in %s' % (len(out), OUT))
    return out


HELD = ['train', 'val', 'test', 'fixture', 'eval']


def split(photos):
    """Sides by person; near-duplicates and copies of one content joined into one group first."""
    parent = {}

    def find(a):
        while parent.setdefault(a, a) != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    def union(a, b):
        a, b = find(a), find(b)
        if a != b:
            parent[max(a, b)] = min(a, b)

    by_md5 = {}
    for rec in photos:
        union(rec['id'], 'person:' + rec['person'])
        union(rec['id'], by_md5.setdefault(md5(rec['_path']), rec['id']))
    hashes = [(dhash(rec['_path']), rec['id']) for rec in photos]
    for i in range(len(hashes)):
        hi = hashes[i][0]
        for j in range(i + 1, len(hashes)):
            if bin(hi ^ hashes[j][0]).count('1') <= NEAR_BITS:
                union(hashes[i][1], hashes[j][1])
    groups = collections.defaultdict(list)
    for rec in photos:
        groups[find(rec['id'])].append(rec)
    for key, members in groups.items():
        held = [m['_held'] for m in members if m['_held']]
        sets = {m['_set'] for m in members}
        if held:
            # Faces the label store holds: its side, never evaluation (its test side is validation here).
            side = max(held, key=HELD.index)
            side = 'val' if side in ('test', 'val', 'fixture') else 'train'
        else:
            share = min(EVAL_SHARE[s] for s in sets)
            r = rank(key)
            side = 'eval' if r < share else 'val' if r < share + VAL_SHARE * (1 - share) else 'train'
        for m in members:
            m['split'] = side
            m['person'] = key


def counts(photos):
    rows = collections.defaultdict(lambda: collections.Counter())
    for p in photos:
        c = rows[(p['group'], p['split'])]
        c['photos'] += 1
        c['faces'] += sum(not f.get('ignore') for f in p['faces'])
        c['faces60'] += sum(not f.get('ignore') and f['box'][2] >= 60 for f in p['faces'])
        c['photos10'] += sum(not f.get('ignore') and f['box'][2] >= 60 for f in p['faces']) >= 10
    lines = ['| set | split | photos | faces | faces of 60 px or more | photos with 10 or more such faces |',
             '| --- | --- | ---: | ---: | ---: | ---: |']
    total = collections.defaultdict(collections.Counter)
    for (g, s), c in sorted(rows.items()):
        lines.append('| %s | %s | %d | %d | %d | %d |' % (g, s, c['photos'], c['faces'], c['faces60'], c['photos10']))
        total[s].update(c)
    for s, c in sorted(total.items()):
        lines.append('| all | %s | %d | %d | %d | %d |' % (s, c['photos'], c['faces'], c['faces60'], c['photos10']))
    return '\n'.join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument('--cache', default=os.environ.get('FACEDATA_CACHE', DEFAULT_CACHE))
    ap.add_argument('--label-tool', default=os.environ.get('FACEDATA_LABEL_TOOL'),
                    help='facedata_label (default: CACHE/build/tools/facedata/reader/facedata_label)')
    ap.add_argument('command', choices=['split', 'check', 'counts', 'training-store'])
    ap.add_argument('out', nargs='?', help='training-store: the file to write')
    a = ap.parse_args()
    if a.command == 'training-store':
        if not a.out:
            raise SystemExit('training-store needs the file to write')
        lines = [json.dumps(p, separators=(',', ':')) for p in read_store(STORE)]
        lines += [json.dumps(p, separators=(',', ':')) for p in read_store(OUT) if p['split'] in ('train', 'val')]
        with open(a.out, 'wb') as f:
            with gzip.GzipFile(fileobj=f, mode='wb', compresslevel=6, mtime=0) as z:
                z.write(('\n'.join(lines) + '\n').encode())
        log('training store: %d photos in %s' % (len(lines), a.out))
        return
    cache = os.path.abspath(a.cache)
    if a.command == 'split':
        tool = a.label_tool or os.path.join(cache, 'build', 'tools', 'facedata', 'reader', 'facedata_label')
        print(counts(build(cache, tool)))
        return
    photos = read_store(OUT)
    if a.command == 'check':
        unpack(cache)
        bad = [p['id'] for p in photos if not os.path.exists(os.path.join(cache, 'sources', p['file']))
               or sha1_16(os.path.join(cache, 'sources', p['file'])) != p['sha']]
        if bad:
            raise SystemExit('%d photos missing or changed, e.g. %s' % (len(bad), bad[:5]))
        log('photosets: %d photos checked' % len(photos))
    print(counts(photos))


if __name__ == '__main__':
    main()
