#!/usr/bin/python3
"""Writes the face list of the smile trainer's photo faces (sd_prepare, sd_train).

One line a face: path smile split person box_l box_t box_side mouth_x mouth_y mouth_w points
source yaw (crop pixels). GENKI-4K keeps its hand labels and its folders (test folder test,
every eighth train crop val); the box is the store's canonical box and the mouth comes from the
95 points, else the median box and mouth (points 0). Web faces take the store's box, split and
person (by original photo) and their hand-placed mouth centre, the mouth width at the median
share of the box side; their smile label is the expression teacher's (`@vladmandic/human`
emotion on the crop enlarged to 144 pixels, TEACHER.jsonl lines of run_teachers.js): smiling
when "happy" is the top emotion at 0.7 or more, not smiling when "happy" is under 0.1, left out
between; the labels given by eye in tools/train/sd_teacher_checks.tsv replace the teacher's.
Web faces are balanced per split (the larger class cut at random to the smaller).
  sd_photo_faces.py STORE.jsonl.gz GENKI_DIR WEBFACES_DIR OUT.txt [TEACHER.jsonl ...]
"""
import gzip
import json
import os
import random
import statistics
import sys

HAPPY, NOT_HAPPY = 0.7, 0.1


def main():
    store, genki, web, out = sys.argv[1:5]
    teacher_files = sys.argv[5:]
    known, webrec = {}, {}
    for line in gzip.open(store, 'rt'):
        rec = json.loads(line)
        if not rec.get('faces'):
            continue
        f = rec['faces'][0]
        if rec['id'].startswith('genki/') and 'pts' in f:
            p = f['pts']
            bx, by, bs = f['box']
            mx = (p[2 * 75] + p[2 * 81]) / 2
            my = (p[2 * 78 + 1] + p[2 * 84 + 1]) / 2
            mw = p[2 * 81] - p[2 * 75]
            known[int(rec['id'].split('/')[1])] = (bx, by, bs, mx, my, mw)
        elif rec['id'].startswith('webfaces/') and 'four' in f:
            webrec[int(rec['id'].split('/')[1])] = (rec['split'], rec['person'], f['box'], f['four'])
    med = [statistics.median(v[i] for v in known.values()) for i in range(6)]
    mouth_share = statistics.median(v[5] / v[2] for v in known.values())
    rows = []
    labels = open(os.path.join(genki, 'labels.txt')).read().split('\n')
    for folder, split in (('train_folder', 'train'), ('test_folder', 'test')):
        for smile in ('0', '1'):
            d = os.path.join(genki, folder, smile)
            for name in sorted(os.listdir(d)):
                n = int(name[4:-4])
                yaw = abs(float(labels[n - 1].split()[1])) * 57.29578
                sp = split if split == 'test' or n % 8 else 'val'
                v = known.get(n, med)
                rows.append('%s %s %s genki/%d %.2f %.2f %.2f %.2f %.2f %.2f %d genki %.1f' %
                            ((os.path.join(d, name), smile, sp, n) + tuple(v) + (int(n in known), yaw)))
    # The teacher's emotion a web crop, by crop number.
    happy = {}
    for tf in teacher_files:
        for line in open(tf):
            d = json.loads(line)
            name = os.path.basename(d['path'])
            if not name.startswith('caltech_web_crop_') or not d['human']:
                continue
            emo = dict(d['human'][0].get('emotion') or [])
            top = max(emo, key=emo.get) if emo else ''
            happy[int(name[17:22])] = (emo.get('happy', 0.0), top)
    checks = {}
    here = os.path.dirname(os.path.abspath(__file__))
    check_file = os.path.join(here, 'sd_teacher_checks.tsv')
    if os.path.exists(check_file):
        for line in open(check_file):
            if line.startswith('#') or not line.strip():
                continue
            n, lab = line.split()[:2]
            checks[int(n)] = lab
    by_split = {}
    for n, (split, person, box, four) in sorted(webrec.items()):
        if n not in happy:
            continue
        h, top = happy[n]
        smile = 1 if top == 'happy' and h >= HAPPY else 0 if h < NOT_HAPPY else None
        if n in checks:
            smile = None if checks[n] == 'x' else int(checks[n])
        if smile is None:
            continue
        bx, by, bs = box
        row = '%s %d %s %s %.2f %.2f %.2f %.2f %.2f %.2f 0 web 0' % (
            os.path.join(web, 'faces', 'caltech_web_crop_%05d.jpg' % n), smile, split, person, bx, by, bs,
            four[6], four[7], mouth_share * bs)
        by_split.setdefault(split, {0: [], 1: []})[smile].append(row)
    rng = random.Random(11)
    counts = {}
    for split, c in sorted(by_split.items()):
        k = min(len(c[0]), len(c[1]))
        for s in (0, 1):
            rows += rng.sample(c[s], k) if len(c[s]) > k else c[s]
        counts[split] = (k, len(c[0]), len(c[1]))
    open(out, 'w').write('\n'.join(rows) + '\n')
    print(len(rows), 'faces;', len(known), 'GENKI crops with points; web faces kept per split (each class, '
          'of not smiling / smiling):', counts)


main()
