#!/usr/bin/python3
"""Smile-trainer faces from whole photos of many people (Caltech web photos, WIDER, face-mask
scenes), found by the program itself and labelled by the expression teachers, checked by eye.

    sd_wild_faces.py photos SET_DIR... > LIST              (photos holding a usable hand face)
    sd_wild_faces.py crops DUMP.jsonl OUT_DIR SET_DIR...    (teacher crops, OUT_DIR/list.txt)
    sd_wild_faces.py collect LABELS.tsv TEACHER.jsonl...    (writes LABELS.tsv)
    sd_wild_faces.py sheets LABELS.tsv DUMP.jsonl OUT_DIR 1|0|u SET_DIR...
    sd_wild_faces.py list LABELS.tsv DUMP.jsonl OUT.txt SET_DIR...   (faces appended to OUT.txt)

A usable hand face is at least MIN_SIDE pixels wide: Caltech's every face, the face-mask photos'
"without_mask" faces, WIDER's valid faces without heavy occlusion. DUMP.jsonl is `face_measure
--dump` of the LIST photos (the program's analysis at the photo's size); a hand face is kept when
the program finds a face whose square overlaps the hand box (IoU 0.3 or more against the hand
box squared on its width). Each kept face is cut 2.2 squares wide around its centre, scaled to
512 pixels, for run_teachers.js (tools/facedata/teachers); a face is smiling when both teachers
give "happy" 0.7 or more, neutral when both give it under 0.1, else left out; the labels given
by eye (column "eye" of LABELS.tsv: 1 smiling with teeth showing, c a closed-mouth smile, 0 neutral,
x left out) replace the teachers'. A photo's faces are one person group (byte-identical photos
one group); every seventh group (by its MD5's checksum) is val, the others train. `list` writes
each closed-mouth smile of the train part CLOSED_COPIES times (environment, 1 by default; the
copies after all the faces), so that the cutting draws it at more sizes.
"""
import hashlib
import json
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fa_detector_boxes import iou  # noqa: E402
from sd_photo_faces import CROP_PIXELS, CROP_SIDES, centre_face, teacher_label  # noqa: E402

MIN_SIDE = 48
HEAD = ('# Whole-photo faces found by the program (sd_wild_faces.py): set, photo, hand face, "happy" of\n'
        '# @vladmandic/human 3.3.6 and @vladmandic/face-api 1.7.15 on the face cut 2.2 squares wide at 512\n'
        '# pixels (-1: no face at the centre), the label by eye (- none, 1, c closed-mouth smile, 0, x left out).\n'
        'set\tphoto\tface\thuman\tfaceapi\teye\n')


def usable(name, g):
    if g['box'][2] < MIN_SIDE:
        return False
    if name.startswith('facemask'):
        return g.get('class') == 'without_mask'
    if name.startswith('wider'):
        return not g.get('invalid') and g.get('occlusion', 0) < 2
    return True


def sets(dirs):
    """(set name, folder, labels.json's images) of each SET_DIR."""
    for d in dirs:
        name = os.path.basename(os.path.normpath(d)).split('-')[0]
        yield name, d, json.load(open(os.path.join(d, 'labels.json')))['images']


def hand_faces(dirs):
    """{photo path: (set, photo file, [(hand index, box)])} of the usable hand faces."""
    out = {}
    for name, d, images in sets(dirs):
        for im in images:
            faces = [(k, g['box']) for k, g in enumerate(im['faces']) if usable(name, g)]
            if faces:
                out[os.path.join(d, im['file'])] = (name, im['file'], faces)
    return out


def matched(dump, dirs):
    """(set, photo file, hand index, path, program face) of every hand face the program finds."""
    hands = hand_faces(dirs)
    for line in open(dump):
        d = json.loads(line)
        if d['file'] not in hands:
            continue
        name, photo, faces = hands[d['file']]
        found = [f for f in d.get('faces', []) if f.get('points')]
        for k, (l, t, w, h) in faces:
            sq = [l, t + (h - w) / 2, l + w, t + (h + w) / 2]
            best, bv = None, 0.3
            for f in found:
                v = iou(f['rect'], sq)
                if v >= bv:
                    best, bv = f, v
            if best is not None:
                yield name, photo, k, d['file'], best


def crop_name(name, photo, k):
    return '%s__%s__%d.png' % (name, photo.replace('/', '__'), k)


def cut(im, rect, sides, pixels):
    from PIL import Image
    l, t, r, b = rect
    cx, cy, half = (l + r) / 2, (t + b) / 2, sides * (r - l + 1) / 2
    canvas = Image.new('RGB', (int(2 * half + 1), int(2 * half + 1)), (128, 128, 128))
    canvas.paste(im, (int(round(half - cx)), int(round(half - cy))))
    return canvas.resize((pixels, pixels), Image.BICUBIC)


def crops(dump, out, dirs):
    from PIL import Image
    os.makedirs(out, exist_ok=True)
    names = []
    for name, photo, k, path, f in matched(dump, dirs):
        n = os.path.join(out, crop_name(name, photo, k))
        cut(Image.open(path).convert('RGB'), f['rect'], CROP_SIDES, CROP_PIXELS).save(n)
        names.append(n)
    open(os.path.join(out, 'list.txt'), 'w').write('\n'.join(names) + '\n')
    print(len(names), 'found faces cut for the teachers')


def read_labels(path):
    """{(set, photo, face): (human, faceapi, eye)}"""
    rows = {}
    for line in open(path):
        if line.startswith(('#', 'set\t')):
            continue
        s, p, k, h, fa, eye = line.rstrip('\n').split('\t')
        rows[(s, p, int(k))] = (float(h), float(fa), eye)
    return rows


def label(human, faceapi, eye):
    """1 smiling, 0 not, None left out."""
    if eye in ('0', '1'):
        return int(eye)
    if eye == 'c':
        return 1
    if eye == 'x':
        return None
    return teacher_label(human, faceapi)


def collect(out, outputs):
    old = read_labels(out) if os.path.exists(out) else {}
    rows = {}
    for tf in outputs:
        for line in open(tf):
            d = json.loads(line)
            s, rest = os.path.basename(d['path'])[:-4].split('__', 1)
            photo, k = rest.rsplit('__', 1)
            h = centre_face(d.get('human'), lambda f: f['box'])
            fa = centre_face(d.get('faceapi'), lambda f: f['box'])
            hh = dict(h.get('emotion') or []).get('happy', 0.0) if h else -1
            fh = fa['expression'].get('happy', 0.0) if fa else -1
            key = (s, photo.replace('__', '/'), int(k))
            rows[key] = (hh, fh, old.get(key, (0, 0, '-'))[2])
    open(out, 'w').write(HEAD + ''.join('%s\t%s\t%d\t%.2f\t%.2f\t%s\n' % (s, p, k, a, b, e)
                                        for (s, p, k), (a, b, e) in sorted(rows.items())))
    print(len(rows), 'faces with teacher answers;',
          sum(1 for v in rows.values() if label(*v) == 1), 'smiling,',
          sum(1 for v in rows.values() if label(*v) == 0), 'neutral')


def content(path):
    """The photo's MD5: byte-identical copies (Caltech labels some apart) are one group."""
    return hashlib.md5(open(path, 'rb').read()).hexdigest()


def part(md5):
    return 'val' if zlib.crc32(md5.encode()) % 7 == 0 else 'train'


def sheets(labels, dump, out, dirs, cls):
    """Contact sheets of the faces a label gives (cls 1, 0 or None: the teachers disagree), 48 a
    sheet, each tile numbered with its row of LABELS.tsv and both teachers' scores."""
    from PIL import Image, ImageDraw
    rows = read_labels(labels)
    order = {key: n for n, key in enumerate(sorted(rows))}
    items = [(order[(s, p, k)], path, f['rect'], rows[(s, p, k)]) for s, p, k, path, f in matched(dump, dirs)
             if (s, p, k) in rows and label(*rows[(s, p, k)]) == cls]
    items.sort()
    os.makedirs(out, exist_ok=True)
    tile, cols = 150, 8
    for j0 in range(0, len(items), 48):
        chunk = items[j0:j0 + 48]
        sheet = Image.new('RGB', (cols * tile, ((len(chunk) + cols - 1) // cols) * tile), (40, 40, 40))
        draw = ImageDraw.Draw(sheet)
        for j, (n, path, rect, (h, fa, _)) in enumerate(chunk):
            x, y = (j % cols) * tile, (j // cols) * tile
            sheet.paste(cut(Image.open(path).convert('RGB'), rect, 1.3, tile - 18), (x + 9, y + 16))
            draw.text((x + 3, y + 2), '%d %.2f %.2f' % (n, h, fa), fill=(255, 255, 0))
        sheet.save(os.path.join(out, 'sheet_%s_%02d.png' % ('u' if cls is None else cls, j0 // 48)))
    print(len(items), 'faces on', (len(items) + 47) // 48, 'sheets')


def write_list(labels, dump, out, dirs):
    rows = read_labels(labels)
    copies = int(os.environ.get('CLOSED_COPIES', '1'))
    lines, copies_out, kept = [], [], {'train': [0, 0], 'val': [0, 0]}
    for s, photo, k, path, f in matched(dump, dirs):
        v = rows.get((s, photo, k))
        smile = None if v is None else label(*v)
        if smile is None:
            continue
        l, t, r, b = f['rect']
        p = f['points']
        mx, my, mw = (p[75][0] + p[81][0]) / 2, (p[78][1] + p[84][1]) / 2, p[81][0] - p[75][0]
        md5 = content(path)
        sp = part(md5)
        line = '%s %d %s wild/%s %.2f %.2f %.2f %.2f %.2f %.2f 1 photo 0.0' % (
            path, smile, sp, md5[:12], l, t, r - l + 1, mx, my, mw)
        lines.append(line)
        if sp == 'train' and v[2] == 'c':
            copies_out += [line] * (copies - 1)
        kept[sp][smile] += 1
    lines += copies_out
    open(out, 'a').write(''.join(x + '\n' for x in lines))
    print(len(lines), 'faces added (neutral, smiling):', kept)


def main(args):
    if args[:1] == ['photos'] and len(args) >= 2:
        print('\n'.join(sorted(hand_faces(args[1:]))))
    elif args[:1] == ['crops'] and len(args) >= 4:
        crops(args[1], args[2], args[3:])
    elif args[:1] == ['collect'] and len(args) >= 3:
        collect(args[1], args[2:])
    elif args[:1] == ['sheets'] and len(args) >= 6 and args[4] in ('0', '1', 'u'):
        sheets(args[1], args[2], args[3], args[5:], None if args[4] == 'u' else int(args[4]))
    elif args[:1] == ['list'] and len(args) >= 5:
        write_list(args[1], args[2], args[3], args[4:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
