#!/usr/bin/python3
"""Splits GENKI-4K's whole photos (shared/data/faces/genki-train.tar.gz) into the smile tables'
train, val and eval parts, by content: photos whose pixels are identical or nearly so (16 x 16
difference hash within HASH_DISTANCE bits, which also joins frames of one sitting) form one
group, and a group lands whole in one part. A photo whose 64-pixel crop in genki4k.tar's train
folder repeats (nearly) a test-folder crop goes to eval, so nothing of GENKI's test is trained on.

    sd_genki_split.py GENKI_TRAIN_DIR GENKI4K_DIR OUT.tsv [--eval 720] [--val 300] [--seed 135]

OUT.tsv: file, MD5 of the file, group, part, GENKI's smile label; a header line first.
"""
import hashlib
import json
import os
import random
import sys

from PIL import Image

HASH_DISTANCE = 10


def arg(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def dhash(path):
    im = Image.open(path).convert('L').resize((17, 16), Image.BILINEAR)
    px = list(im.getdata())
    bits = 0
    for y in range(16):
        for x in range(16):
            bits = bits * 2 + (px[y * 17 + x] > px[y * 17 + x + 1])
    return bits


def groups_of(hashes):
    """Union of every pair within HASH_DISTANCE bits: a group number per item."""
    parent = list(range(len(hashes)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for i in range(len(hashes)):
        for j in range(i):
            if bin(hashes[i] ^ hashes[j]).count('1') <= HASH_DISTANCE:
                parent[root(i)] = root(j)
    return [root(i) for i in range(len(hashes))]


def main(args):
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    whole, crops, out = args[:3]
    n_eval, n_val = int(arg(args, '--eval', 720)), int(arg(args, '--val', 300))
    rng = random.Random(int(arg(args, '--seed', 135)))
    photos = json.load(open(os.path.join(whole, 'labels.json')))['images']
    paths = [os.path.join(whole, p['file']) for p in photos]
    md5 = [hashlib.md5(open(p, 'rb').read()).hexdigest() for p in paths]
    group = groups_of([dhash(p) for p in paths])
    # Crops of the train folder that repeat a test-folder crop.
    test_hashes = []
    for sub in ('0', '1'):
        folder = os.path.join(crops, 'test_folder', sub)
        test_hashes += [dhash(os.path.join(folder, f)) for f in sorted(os.listdir(folder))]
    leaky = set()
    for p in photos:
        crop = os.path.join(crops, p['existing_crop'].split('genki4k/', 1)[1]) if p.get('existing_crop') else None
        if crop and os.path.exists(crop):
            h = dhash(crop)
            if any(bin(h ^ t).count('1') <= HASH_DISTANCE for t in test_hashes):
                leaky.add(group[photos.index(p)])
    members = {}
    for i, g in enumerate(group):
        members.setdefault(g, []).append(i)
    order = sorted(members)
    rng.shuffle(order)
    part = {}
    taken = {'eval': 0, 'val': 0}
    for g in sorted(order, key=lambda g: g not in leaky):
        if taken['eval'] < n_eval or g in leaky:
            name = 'eval'
        elif taken['val'] < n_val:
            name = 'val'
        else:
            name = 'train'
        part[g] = name
        if name in taken:
            taken[name] += len(members[g])
    with open(out, 'w') as f:
        f.write('file\tmd5\tgroup\tpart\tsmile\n')
        for i, p in enumerate(photos):
            f.write('%s\t%s\t%d\t%s\t%d\n' % (os.path.basename(p['file']), md5[i], group[i], part[group[i]], p['smile']))
    counts = {}
    for i in range(len(photos)):
        counts[part[group[i]]] = counts.get(part[group[i]], 0) + 1
    print(counts, 'groups', len(members), 'of more than one photo', sum(len(m) > 1 for m in members.values()),
          'groups sent to eval for their test-folder crop', len(leaky))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
