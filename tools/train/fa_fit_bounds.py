#!/usr/bin/python3
"""Bounds of the alignment fit check (face_analysis::ShapeFitsFace) from a check.tsv of the val split.

    /usr/bin/python3 tools/train/fa_fit_bounds.py DIR/check.tsv [LEVEL1,LEVEL2 ...]

check.tsv is fa_hand_eval.py --check's: per face and framing (the found box, and that box scaled
by 0.66 and 1.4) the error over the hand points and the fit evidence of levels 1 and 2. A pair of
bounds keeps a shape when both means reach them. Among the pairs on a grid (level 1 in steps of
250 up to 10,000, level 2 in steps of 500 up to 24,000) that let no found-box shape above 0.15
through, the one with the least cost: found-box shapes under 0.1 refused plus twice the shapes
above 0.15 let through at any framing (a wrong shape that reaches the effects costs more than a
good face sent to the failure path; the first on a tie, level 1 then level 2 ascending); the
figures of that pair and of every pair given.
"""
import sys

BAD, GOOD, WEIGHT = 0.15, 0.1, 2


def read(path):
    rows = []
    with open(path) as f:
        head = None
        for line in f:
            cells = line.rstrip('\n').split('\t')
            if line.startswith('#'):
                head = [c.lstrip('# ') for c in cells]
                continue
            col = {n: c for n, c in zip(head, cells)}
            rows.append((float(col['framing']), float(col['error']), int(col['level1']), int(col['level2'])))
    return rows


def figures(rows, l1, l2):
    """(found-box shapes above BAD kept, found-box shapes under GOOD refused, found-box shapes
    refused, found-box shapes, shapes above BAD kept, shapes above BAD, found-box shapes above BAD
    refused)."""
    kept = lambda r: r[2] >= l1 and r[3] >= l2
    found = [r for r in rows if r[0] == 1]
    bad = [r for r in rows if r[1] > BAD]
    return (sum(1 for r in found if r[1] > BAD and kept(r)), sum(1 for r in found if r[1] < GOOD and not kept(r)),
            sum(1 for r in found if not kept(r)), len(found), sum(1 for r in bad if kept(r)), len(bad),
            sum(1 for r in found if r[1] > BAD and not kept(r)))


def best(rows):
    choice = None
    for l1 in range(0, 10001, 250):
        for l2 in range(0, 24001, 500):
            f = figures(rows, l1, l2)
            if f[0]:
                continue
            cost = f[1] + WEIGHT * f[4]
            if choice is None or cost < choice[0]:
                choice = (cost, l1, l2)
    return choice[1], choice[2]


def main():
    rows = read(sys.argv[1])
    pairs = [best(rows)] + [tuple(int(v) for v in a.split(',')) for a in sys.argv[2:]]
    for i, (l1, l2) in enumerate(pairs):
        f = figures(rows, l1, l2)
        print('%slevel 1 >= %d, level 2 >= %d: found-box shapes above %.2f kept %d, refused %d; under %.2f refused %d; '
              'refused %d of %d; shapes above %.2f kept %d of %d' % (('chosen: ' if i == 0 else ''), l1, l2, BAD, f[0],
                                                                     f[6], GOOD, f[1], f[2], f[3], BAD, f[4], f[5]))


if __name__ == '__main__':
    main()
