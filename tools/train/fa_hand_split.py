#!/usr/bin/python3
"""Splits the hand-labelled face photos for the alignment into train, val and eval.

    /usr/bin/python3 tools/train/fa_hand_split.py DATA > tools/train/fa_hand_split.tsv

DATA holds the unpacked tarballs helen29-train, caltech-train, cmumit-train and fasseg-train of
shared/data/faces. Photos are grouped before the split: byte-identical files (SHA-1) and near
copies (16 x 16 difference hash at distance 4 or less) form one group, and FASSEG's multipose
photos keep their subject (the labels' `group` up to the pose). Persons are not named in these
sets beyond that, so a group is a photo or its copies. Each group goes to eval, val or train by a
hash of its first member's SHA-1: eval is kept apart from training and from every choice, val
serves the choices. One line a photo: set, file, SHA-1, group, split.
"""
import hashlib
import json
import os
import sys

import numpy as np
from PIL import Image

SETS = ['helen29', 'caltech', 'cmumit', 'fasseg']
# Shares of eval and val per set (the rest trains).
SHARES = {'helen29': (0.30, 0.15), 'caltech': (0.25, 0.12), 'cmumit': (0.25, 0.12), 'fasseg': (0.30, 0.15)}


def dhash(path):
    g = np.asarray(Image.open(path).convert('L').resize((17, 16), Image.BILINEAR), dtype=np.int16)
    return (g[:, 1:] > g[:, :-1]).reshape(-1)


def subject(item):
    g = item.get('group', '')
    # multipose groups name the subject first (personneNN...)
    return g.split('_')[0] if g.startswith('personne') else ''


def main():
    data = sys.argv[1]
    print('# set\tfile\tsha1\tgroup\tsplit')
    for name in SETS:
        root = os.path.join(data, name + '-train')
        items = json.load(open(os.path.join(root, 'labels.json')))['images']
        sha = [hashlib.sha1(open(os.path.join(root, it['file']), 'rb').read()).hexdigest() for it in items]
        hashes = np.stack([dhash(os.path.join(root, it['file'])) for it in items])
        parent = list(range(len(items)))

        def find(i):
            while parent[i] != i:
                parent[i] = parent[parent[i]]
                i = parent[i]
            return i

        def join(i, j):
            parent[find(i)] = find(j)

        first = {}
        for i, s in enumerate(sha):
            if s in first:
                join(i, first[s])
            first.setdefault(s, i)
        for i in range(len(items)):
            d = (hashes[i + 1:] != hashes[i]).sum(axis=1)
            for j in np.nonzero(d <= 4)[0]:
                join(i, i + 1 + int(j))
        subj = {}
        for i, it in enumerate(items):
            s = subject(it)
            if s:
                if s in subj:
                    join(i, subj[s])
                subj.setdefault(s, i)
        members = {}
        for i in range(len(items)):
            members.setdefault(find(i), []).append(i)
        ev, va = SHARES[name]
        for root_i, group in members.items():
            key = min(sha[i] for i in group)
            u = int(hashlib.sha1(('halign:' + key).encode()).hexdigest()[:8], 16) / 2.0 ** 32
            split = 'eval' if u < ev else 'val' if u < ev + va else 'train'
            for i in group:
                print('%s\t%s\t%s\t%s\t%s' % (name, items[i]['file'], sha[i], key[:12], split))


if __name__ == '__main__':
    main()
