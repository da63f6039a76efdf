#!/usr/bin/python3
"""The 95 points of the program's analysis drawn on every face it keeps in the given photos.

    /usr/bin/python3 tools/train/fa_overlays.py BUILD OUT PHOTO... [--size 200]

BUILD's `face_measure --dump` analyses each photo as the program does (the detector's boxes, the
95 points, the fit check); each kept face is drawn as fa_hand_eval.py draws its overlays (the face
and a margin at --size pixels, the point groups in their colours, 256 colours) into
OUT/<photo name>_<face>.png, faces in the dump's order, and OUT/faces.tsv lists them with their
found squares.
"""
import argparse
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fa_detector_boxes  # noqa: E402
import fa_hand_eval  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('out')
    ap.add_argument('photos', nargs='+')
    ap.add_argument('--size', type=int, default=200)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    pics = [os.path.abspath(p) for p in a.photos]
    dumps = fa_detector_boxes.dump(a.build, pics, os.path.join(a.out, 'dump.jsonl'), 2)
    lines = []
    for pic in pics:
        stem = os.path.splitext(os.path.basename(pic))[0]
        for i, face in enumerate(dumps.get(pic, [])):
            name = '%s_%d.png' % (stem, i)
            path = os.path.join(a.out, name)
            fa_hand_eval.draw(pic, {'pts': []}, face, path, a.size)
            # Small enough to keep in the repo: 256 colours.
            Image.open(path).quantize(256).save(path, optimize=True)
            lines.append('%s\t%s\t%s\n' % (name, os.path.basename(pic), ','.join(str(v) for v in face['rect'])))
    os.remove(os.path.join(a.out, 'dump.jsonl'))
    with open(os.path.join(a.out, 'faces.tsv'), 'w') as f:
        f.write('# overlay\tphoto\tfound square (left, top, right, bottom)\n')
        f.writelines(lines)


if __name__ == '__main__':
    main()
