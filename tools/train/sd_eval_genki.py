#!/usr/bin/python3
"""The smile decision on GENKI-4K's whole photos through the program's own analysis, beside
OpenCV's smile cascade on the same boxes, at six photo sizes; and on GENKI's test crops.

    /usr/bin/python3 tools/train/sd_eval_genki.py BUILD OUT --whole GENKI_TRAIN_DIR
        [--split tools/train/sd_genki_split.tsv] [--labels tools/train/sd_genki_evalset.tsv]
        [--genki-list FACES.txt] [--sizes 0.5,0.75,1,1.5,2.5,4] [--threads 3] [--opencv-neighbours N]
        [--part eval]

Every picture goes through `face_measure --dump` (working image, detector, squared box, alignment
region, smile in mode 1). A labelled face takes the found face overlapping GENKI's crop box most
(IoU 0.3 or more), else the only face found (sd_genki_faces.py's rule).
- The evaluation part (--part val: the val part, for choices, with LABELS of GENKI's own labels): the photos of LABELS (checked by eye: smile 1 or 0 and kinds; x left
  out), as they are (1) and resized as a whole (area down, bicubic up, saved as PNG) by each of
  SIZES. Accuracy at the photo's own size by kind, closed-mouth smiles a row of their own; over
  the sizes, the neutral faces called smiling at any size and the faces whose answer changes
  (of those found at two sizes or more), and the right answers of each kind at each size.
- OpenCV 4.6's haarcascade_smile.xml (Debian opencv-data) on each found face in the same run (as
  sd_eval_photos.py runs it); its minNeighbors chosen on the val part's photos (best balanced
  accuracy) unless given.
- With --genki-list, GENKI's test crops of sd_photo_faces.py's list, each padded by a quarter and
  enlarged to 256 pixels, as face_measure shows crops.
Pictures and dumps are cached in OUT (one OUT a build).
"""
import json
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sd_eval_photos import OpenCvSmile, Tally, arg, dump, genki_items, match, score  # noqa: E402
from sd_genki_faces import read_split  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def read_labels(path):
    """file -> (smile, kinds) of the faces checked by eye; x (left out) skipped."""
    out = {}
    for line in open(path):
        if line.startswith('#') or not line.strip():
            continue
        name, smile, kinds = (line.rstrip('\n').split('\t') + [''])[:3]
        if smile != 'x':
            out[name] = (int(smile), kinds or '-')
    return out


def kinds_by_size(answers, labels, sizes, j):
    """Rows of right / found answers (answer j of each size: 0 the program, 1 OpenCV) by kind; a
    face counts under each of its kinds."""
    kinds = sorted({k for n in answers for k in labels[n][1].split(',') if k != '-'})
    rows = ['%-8s' % 'kind' + ''.join('%12s' % ('x%g' % k) for k in sizes)]
    for kind in kinds:
        cells = []
        for k in sizes:
            got = [(labels[n][0], a[k][j]) for n, a in answers.items()
                   if kind in labels[n][1].split(',') and a[k] is not None]
            cells.append('%12s' % ('%d / %d' % (sum(1 for s, v in got if bool(v) == bool(s)), len(got))))
        rows.append('%-8s' % kind + ''.join(cells))
    return rows


def reference_boxes(whole):
    return {os.path.basename(p['file']): (p['crop_box'], p['width'], p['height'])
            for p in json.load(open(os.path.join(whole, 'labels.json')))['images']}


def find(faces, ref, k):
    """The found face of a picture scaled by k: the one overlapping the photo's crop box most
    (IoU 0.3 or more), else the only face found (as sd_genki_faces.py takes it)."""
    f = None
    if ref is not None:
        l, t, s, _ = ref
        f = match(faces, [l * k, t * k, (l + s) * k, (t + s) * k])
    return f if f is not None or len(faces) != 1 else faces[0]


def sized(whole, name, k, folder):
    src = os.path.join(whole, 'images', name)
    if k == 1:
        return src
    dst = os.path.join(folder, '%s_%g.png' % (name[:-4], k))
    if not os.path.exists(dst):
        img = Image.open(src).convert('RGB')
        size = (max(2, int(round(img.width * k))), max(2, int(round(img.height * k))))
        img.resize(size, Image.BOX if k < 1 else Image.BICUBIC).save(dst)
    return dst


def main():
    args = sys.argv[1:]
    build, out = os.path.abspath(args[0]), os.path.abspath(args[1])
    os.makedirs(out, exist_ok=True)
    whole = arg(args, '--whole', '')
    threads = int(arg(args, '--threads', '3'))
    sizes = [float(v) for v in arg(args, '--sizes', '0.5,0.75,1,1.5,2.5,4').split(',')]
    parts = read_split(arg(args, '--split', os.path.join(HERE, 'sd_genki_split.tsv')))
    labels = read_labels(arg(args, '--labels', os.path.join(HERE, 'sd_genki_evalset.tsv')))
    refs = reference_boxes(whole)
    cv = OpenCvSmile()
    neighbours = arg(args, '--opencv-neighbours', '')
    if not neighbours:
        val = sorted(n for n, (p, _, _) in parts.items() if p == 'val')
        pics = [os.path.join(whole, 'images', n) for n in val]
        vfound = dump(build, pics, os.path.join(out, 'val.jsonl'), threads)
        best = (-1, 0)
        for n in range(0, 301, 10):
            t = Tally()
            for name, pic in zip(val, pics):
                f = find(vfound.get(pic, []), refs[name][0], 1)
                if f is not None:
                    t.add(parts[name][1], cv.smiling(pic, f['rect'], n))
            best = max(best, (t.balanced(), n))
        neighbours = best[1]
        print("OpenCV minNeighbors %d (balanced %.3f on the val part's photos)" % (neighbours, best[0]))
    neighbours = int(neighbours)
    folder = os.path.join(out, 'sizes')
    os.makedirs(folder, exist_ok=True)
    part = arg(args, '--part', 'eval')
    names = sorted(n for n in labels if n in parts and parts[n][0] == part)
    wrong = [n for n in labels if n not in parts or parts[n][0] != part]
    if wrong:
        sys.exit('labelled photos outside the %s part: %s' % (part, ' '.join(wrong[:5])))
    pics = {(n, k): sized(whole, n, k, folder) for n in names for k in sizes}
    found = dump(build, [pics[(n, k)] for k in sizes for n in names], os.path.join(out, 'eval.jsonl'), threads)
    # The photo's own size, by kind; score() matches on the box of the face find() takes.
    items = []
    for n in names:
        pic = pics[(n, 1.0)] if 1.0 in sizes else os.path.join(whole, 'images', n)
        f = find(found.get(pic, []), refs[n][0], 1)
        items.append((pic, f['rect'] if f else [0, 0, 1, 1], labels[n][0], labels[n][1]))
    score(items, found, cv, neighbours, '%s part, whole photos at their own size' % part, kinds_table=True)
    # Sizes.
    answers = {}
    for n in names:
        for k in sizes:
            f = find(found.get(pics[(n, k)], []), refs[n][0], k)
            answers.setdefault(n, {})[k] = None if f is None else (f['smile'] != 0,
                                                                   cv.smiling(pics[(n, k)], f['rect'], neighbours))
    for j, who in ((0, 'program'), (1, 'OpenCV smile')):
        seen = changed = neutral_false = neutral = 0
        per_size = {k: Tally() for k in sizes}
        for n, a in answers.items():
            got = [v[j] for v in a.values() if v is not None]
            for k, v in a.items():
                if v is not None:
                    per_size[k].add(labels[n][0], v[j])
            if labels[n][0] == 0 and 'neutral' in labels[n][1].split(','):
                neutral += 1
                neutral_false += any(got)
            if len(got) >= 2:
                seen += 1
                changed += len(set(got)) > 1
        print('%s over sizes %s: %d faces found at two sizes or more, %d change answer (%.3f); neutral faces '
              'called smiling at some size %d of %d' % (who, ','.join('%g' % k for k in sizes), seen, changed,
                                                       changed / max(1, seen), neutral_false, neutral))
        for k in sizes:
            print('  x%-4g %s' % (k, per_size[k].text()))
        print('  right answers by kind and size (right / found):')
        for line in kinds_by_size(answers, labels, sizes, j):
            print('    ' + line)
    with open(os.path.join(out, 'answers.tsv'), 'w') as f:
        f.write('file\tsmile\tkinds\t' + '\t'.join('x%g' % k for k in sizes) + '\n')
        for n, a in sorted(answers.items()):
            f.write('%s\t%d\t%s\t%s\n' % (n, labels[n][0], labels[n][1], '\t'.join(
                '-' if a[k] is None else '%d/%d' % a[k] for k in sizes)))
    faces_list = arg(args, '--genki-list', '')
    if faces_list:
        test = genki_items(faces_list, 'test', out, 'genki_test')
        tfound = dump(build, [i[0] for i in test], os.path.join(out, 'genki_test.jsonl'), threads)
        score(test, tfound, cv, neighbours, 'GENKI test folder')


if __name__ == '__main__':
    main()
