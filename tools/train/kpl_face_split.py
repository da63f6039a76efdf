#!/usr/bin/env python3
"""Lists the photos for the locator's face cascade: faces with their four points (eye, eye, nose
tip, mouth centre) from the Caltech web-face and CMU/MIT photos, and face-free photos, each in a
split (train, val, eval) chosen by the photo's content (MD5), so byte-identical photos share one.

  kpl_face_split.py DATA > LIST.tsv        DATA holds the unpacked caltech-train, cmumit-train,
                                          negatives-train and webfaces/nonface_scenes
Lines: split, photo path, then 8 numbers a face (x y of the four points); no numbers: face-free.
The eval split is never trained or tuned on (tools/train/kpl_face_eval.txt lists it).
"""
import hashlib
import json
import os
import sys


def split_of(path):
    h = int(hashlib.md5(open(path, 'rb').read()).hexdigest()[:8], 16) % 100
    return 'eval' if h < 12 else 'val' if h < 24 else 'train'


def main():
    data = sys.argv[1]
    rows = []
    for name, four in (('caltech-train', (0, 1, 2, 3)), ('cmumit-train', (0, 1, 2, 4))):
        labels = json.load(open(os.path.join(data, name, 'labels.json')))
        for im in labels['images']:
            if im.get('subset') == 'rotated':
                continue
            path = os.path.join(name, im['file'])
            nums = []
            for f in im['faces']:
                for i in four:
                    nums += f['points'][i]
            if nums:
                rows.append((path, nums))
    for folder in ('negatives-train/images', 'webfaces/nonface_scenes'):
        for f in sorted(os.listdir(os.path.join(data, folder))):
            if f.lower().endswith(('.jpg', '.jpeg', '.png')):
                rows.append((os.path.join(folder, f), []))
    for path, nums in rows:
        s = split_of(os.path.join(data, path))
        print('\t'.join([s, path] + ['%.2f' % v for v in nums]))


if __name__ == '__main__':
    main()
