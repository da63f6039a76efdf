#!/usr/bin/python3
"""Why a face's smile answer changes with its size: sd_trace at each size of sd_eval_photos.py's scale pictures.

    /usr/bin/python3 tools/train/sd_trace_scale.py BUILD OUT [--all] [--photos /work/cache/h72e/evalset/sources]
        [--evalset tools/facedata/labels/evalset.jsonl.gz] [--labels tools/facedata/labels/smile_evalset.tsv]

OUT is an OUT of `sd_eval_photos.py ... --scale 1` (its scale pictures and scale.jsonl are reused). For every
face found at every size whose answer changes (every face with --all), sd_trace runs on each size's
picture: the detector's square against the labelled box (side ratio, centre shift in box sides), the
answer of SD_Process on the alignment region beside the program's (face_measure --dump) and beside
SD_Process on the whole picture, and per pass
(0: B on variant 0; 2: A on variant 1; 3: A on variant 2 mirrored) the patch rectangle, the largest
group of accepted windows and the edge (the least lowering of every stage threshold, in score units,
that makes a group; below 0 the pass finds a smile). The patches go to OUT/trace/NNN.png, one row a
size (60 to 2,000 pixels), one column a pass, four times enlarged.
"""
import json
import os
import subprocess
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sd_eval_photos import SIDES, arg, dump, eval_items, match, scaled_items  # noqa: E402


def sheet(path, rows):
    """rows: (label, [pgm paths]) -> one picture, patches 4x enlarged."""
    z, w, h = 4, 48, 38
    img = Image.new("L", (70 + 3 * (w * z + 6), len(rows) * (h * z + 6)), 255)
    d = ImageDraw.Draw(img)
    for r, (label, pgms) in enumerate(rows):
        d.text((2, r * (h * z + 6) + 10), label, fill=0)
        for c, p in enumerate(pgms):
            if os.path.exists(p):
                img.paste(Image.open(p).resize((w * z, h * z), Image.NEAREST), (70 + c * (w * z + 6), r * (h * z + 6)))
    img.save(path)


def main():
    args = sys.argv[1:]
    build, out = os.path.abspath(args[0]), os.path.abspath(args[1])
    ev = eval_items(arg(args, "--evalset", "tools/facedata/labels/evalset.jsonl.gz"),
                    arg(args, "--photos", "/work/cache/h72e/evalset/sources"),
                    arg(args, "--labels", "tools/facedata/labels/smile_evalset.tsv"))
    sc = scaled_items(ev, out)
    found = dump(build, [i[0] for i in sc], os.path.join(out, "scale.jsonl"), 1)
    faces = {}
    for pic, box, label, kinds, n, target in sc:
        f = match(found.get(pic, []), box)
        faces.setdefault(n, []).append((target, pic, box, label, kinds, None if f is None else int(f["smile"] != 0)))
    folder = os.path.join(out, "trace")
    os.makedirs(folder, exist_ok=True)
    tool = os.path.join(build, "tools/train/sd_trace")
    for n, sizes in sorted(faces.items()):
        answers = [s[5] for s in sizes]
        if None in answers or (len(set(answers)) == 1 and "--all" not in args):
            continue
        label, kinds = sizes[0][3], sizes[0][4]
        print("face %d (label %d, %s, %s): program %s" % (n, label, kinds, os.path.basename(ev[n][0]),
                                                        " ".join(map(str, answers))))
        rows = []
        for target, pic, box, _, _, program in sizes:
            prefix = os.path.join(folder, "%03d_%04d" % (n, target))
            r = subprocess.run([tool, pic] + ["%.3f" % v for v in box] + [prefix], capture_output=True, text=True,
                               check=True)
            t = json.loads(r.stdout)
            with open(prefix + ".json", "w") as f:
                f.write(r.stdout)
            if not t["found"]:
                # The trace follows the direct path only; rolled faces take the rotated one.
                print("  %4d  no upright face matched by the trace (program %s)" % (target, program))
                continue
            p = "  ".join("p%d %s group %d edge %+.3f" % (q["pass"], q["rect"], q.get("largest_class", 0),
                                                         q.get("edge", 99)) for q in t["passes"])
            print("  %4d  square side %.3f shift %+.3f %+.3f  program %d trace %d whole %d  edge %+.3f  %s" % (
                target, t["side_ratio"], t["shift"][0], t["shift"][1], program, t["smile"], t["whole_picture"],
                t["edge"], p))
            rows.append(("%d px\n%s" % (target, "smile" if t["smile"] else "no"),
                         [prefix + "_p%d.pgm" % q for q in (0, 2, 3)]))
        if rows:
            sheet(os.path.join(folder, "%03d.png" % n), rows)


if __name__ == "__main__":
    main()
