#!/usr/bin/python3
"""Labelled mouths for lip_fit: reads the face-data label store and writes one line per face,
the record id and the 20 lip points (75..94, photo pixels), for faces whose mouth is at least
MIN_WIDTH pixels across. The test photos' own faces are left out (lip_fit must not learn the
mouths the tests measure); video frames of one person are thinned to every EVERY-th.

usage: lip_fit_mouths.py STORE.jsonl.gz OUT.txt [MIN_WIDTH] [EVERY]
"""
import gzip
import json
import sys

# The sources of tests/data: astronaut.png, grace_hopper.jpg, turned_smile.png.
FIXTURES = ("skimage astronaut", "matplotlib-data")
FIXTURE_FILES = ("2008_002506",)


def main():
    store, out = sys.argv[1], sys.argv[2]
    min_width = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    every = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    frames = 0
    kept = 0
    with gzip.open(store, "rt") as f, open(out, "w") as o:
        for line in f:
            r = json.loads(line)
            if r.get("group") in FIXTURES or any(s in r.get("file", "") for s in FIXTURE_FILES):
                continue
            video = "frames" in r.get("group", "")
            for face in r.get("faces", []):
                p = face.get("pts")
                if not p or len(p) != 190:
                    continue
                if ((p[162] - p[150]) ** 2 + (p[163] - p[151]) ** 2) ** 0.5 < min_width:
                    continue
                if video:
                    frames += 1
                    if frames % every:
                        continue
                o.write(r["id"] + " " + " ".join("%.2f" % v for v in p[150:190]) + "\n")
                kept += 1
    print("%d mouths" % kept)


if __name__ == "__main__":
    main()
