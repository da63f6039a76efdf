#!/usr/bin/python3
"""GENKI-4K's whole photos as smile-trainer faces, found by the program itself.

    sd_genki_faces.py list BASE.txt SPLIT.tsv DUMP.jsonl GENKI_TRAIN_DIR OUT.txt
    sd_genki_faces.py sheets SPLIT.tsv DUMP.jsonl GENKI_TRAIN_DIR OUT_DIR [PART]

DUMP.jsonl is `face_measure --dump` of every photo (the program's analysis at the photo's own
size). A photo's face is the found face overlapping GENKI's crop box most (IoU 0.3 or more),
else the only face found (GENKI's crop boxes are a Haar detector's, some of them on no face;
GENKI labels one face a photo); photos without one are left out. Its box is the program's square and
its mouth comes from the program's 95 points (corners 75 and 81 across, lip centres 78 and 84
down).

list: BASE.txt (sd_photo_faces.py's list) without GENKI's crops of the train folder (they are
crops of these photos, the evaluation part's among them) and without faces whose photo is not
on this machine, then one line a photo of SPLIT.tsv's train and val parts, source "photo"
(sd_prepare cuts it at --photo-draws sizes). The eval part is never written.

sheets: contact sheets of a part's faces for checking the labels by eye (eval by default), 48
a sheet in the order of GENKI's label and the mouth's opening (inner lip centres 89 and 93 over
the mouth width), each tile numbered with the photo number, GENKI's label and the opening.
"""
import json
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fa_detector_boxes import iou  # noqa: E402


def read_split(path):
    rows = {}
    for line in open(path):
        if line.startswith('file\t'):
            continue
        name, md5, group, part, smile = line.rstrip('\n').split('\t')
        rows[name] = (part, int(smile), int(group))
    return rows


def program_faces(dump, photos):
    """The program's face of each photo (by file name): rect [l, t, r, b] and 95 points."""
    crop = {os.path.basename(p['file']): p.get('crop_box') for p in photos}
    out = {}
    for line in open(dump):
        d = json.loads(line)
        name = os.path.basename(d['file'])
        faces = [f for f in d.get('faces', []) if f.get('points')]
        best, bv = None, 0.3
        cb = crop.get(name)
        if cb:
            box = [cb[0], cb[1], cb[0] + cb[2], cb[1] + cb[3]]
            for f in faces:
                v = iou(f['rect'], box)
                if v >= bv:
                    best, bv = f, v
        if best is None and len(faces) == 1:
            best = faces[0]
        if best is not None:
            out[name] = best
    return out


def opening(points):
    w = points[81][0] - points[75][0]
    return (points[93][1] - points[89][1]) / max(1.0, w)


def write_list(base, split, dump, whole, out):
    photos = json.load(open(os.path.join(whole, 'labels.json')))['images']
    yaw = {os.path.basename(p['file']): abs(p['yaw']) * 57.29578 for p in photos}
    parts = read_split(split)
    found = program_faces(dump, photos)
    rows = []
    for line in open(base):
        v = line.split()
        if v[11] == 'genki' and v[2] != 'test':
            continue
        if not os.path.exists(v[0]):
            continue
        rows.append(line.rstrip('\n'))
    kept = {'train': 0, 'val': 0}
    for name, (part, smile, group) in sorted(parts.items()):
        if part not in kept or name not in found:
            continue
        f = found[name]
        l, t, r, b = f['rect']
        p = f['points']
        mx, my, mw = (p[75][0] + p[81][0]) / 2, (p[78][1] + p[84][1]) / 2, p[81][0] - p[75][0]
        rows.append('%s %d %s genkiphoto/%d %.2f %.2f %.2f %.2f %.2f %.2f 1 photo %.1f' % (
            os.path.join(whole, 'images', name), smile, part, group, l, t, r - l + 1, mx, my, mw, yaw[name]))
        kept[part] += 1
    open(out, 'w').write('\n'.join(rows) + '\n')
    print(len(rows), 'faces; whole GENKI photos found by the program:', kept)


def sheets(split, dump, whole, out, part):
    photos = json.load(open(os.path.join(whole, 'labels.json')))['images']
    parts = read_split(split)
    found = program_faces(dump, photos)
    items = []
    for p in photos:
        name = os.path.basename(p['file'])
        if parts[name][0] != part:
            continue
        f = found.get(name)
        if f is not None:
            l, t, r, b = f['rect']
            op = opening(f['points'])
        elif p.get('crop_box'):
            l, t, s, _ = p['crop_box']
            r, b, op = l + s, t + s, -1
        else:
            l, t, r, b, op = 0, 0, p['width'], p['height'], -1
        items.append((p['smile'], op, name, (l, t, r, b)))
    items.sort()
    os.makedirs(out, exist_ok=True)
    tile, cols = 150, 8
    for k in range(0, len(items), 48):
        chunk = items[k:k + 48]
        sheet = Image.new('RGB', (cols * tile, ((len(chunk) + cols - 1) // cols) * tile), (40, 40, 40))
        draw = ImageDraw.Draw(sheet)
        for j, (smile, op, name, (l, t, r, b)) in enumerate(chunk):
            im = Image.open(os.path.join(whole, 'images', name)).convert('RGB')
            s = max(r - l, b - t) * 1.3
            cx, cy = (l + r) / 2, (t + b) / 2
            crop = im.crop((int(cx - s / 2), int(cy - s / 2), int(cx + s / 2), int(cy + s / 2)))
            crop = crop.resize((tile - 4, tile - 18), Image.BICUBIC)
            x, y = (j % cols) * tile, (j // cols) * tile
            sheet.paste(crop, (x + 2, y + 16))
            draw.text((x + 3, y + 2), '%s %s %.2f' % (name[4:8], 'S' if smile else 'n', op), fill=(255, 255, 0))
        sheet.save(os.path.join(out, 'sheet_%02d.png' % (k // 48)))
    print(len(items), 'faces on', (len(items) + 47) // 48, 'sheets;', sum(1 for i in items if i[1] < 0), 'not found')


def main(args):
    if args[:1] == ['list'] and len(args) == 6:
        write_list(*args[1:])
    elif args[:1] == ['sheets'] and len(args) in (5, 6):
        sheets(args[1], args[2], args[3], args[4], args[5] if len(args) > 5 else 'eval')
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
