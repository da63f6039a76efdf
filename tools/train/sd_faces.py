#!/usr/bin/python3
"""Writes the smile trainer's face list from the face-data store and the GENKI folders.

One line per crop: path smile yaw_degrees split box_l box_t box_side mouth_x mouth_y mouth_w
points (crop pixels; points is 1 when box and mouth come from the crop's own labelled points).
The box is the store's box, which is the canonical box; crops without points take the median
box and mouth. Split: test for GENKI's test folder, val for every eighth train crop, train for
the rest.
  sd_faces.py STORE.jsonl.gz GENKI_DIR OUT.txt
"""
import gzip, json, os, statistics, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sd_photo_faces import genki_crops, mouth  # noqa: E402

store, genki, out = sys.argv[1:4]
known = {}
for line in gzip.open(store, 'rt'):
    rec = json.loads(line)
    if not rec['id'].startswith('genki/') or not rec.get('faces'):
        continue
    f = rec['faces'][0]
    known[int(rec['id'].split('/')[1])] = tuple(f['box']) + mouth(f['pts'])
med = [statistics.median(v[i] for v in known.values()) for i in range(6)]
rows = []
for path, smile, sp, n, yaw in genki_crops(genki):
    v = known.get(n, med)
    rows.append('%s %s %.1f %s %.2f %.2f %.2f %.2f %.2f %.2f %d' % ((path, smile, yaw, sp) + tuple(v) + (int(n in known),)))
open(out, 'w').write('\n'.join(rows) + '\n')
print(len(rows), 'faces,', len(known), 'with points; median box', ['%.1f' % v for v in med])
