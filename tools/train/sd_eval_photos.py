#!/usr/bin/python3
"""The smile decision measured through the program's own analysis, beside OpenCV's smile cascade.

    /usr/bin/python3 tools/train/sd_eval_photos.py BUILD OUT [--genki-list FACES.txt] [--threads 3]
        [--evalset tools/facedata/labels/evalset.jsonl.gz] [--photos /work/cache/h72/evalset/sources]
        [--labels tools/facedata/labels/smile_evalset.tsv] [--scale 1] [--opencv-neighbours N]
        [--sources /work/cache/facedata/sources]

Every picture goes through `face_measure --dump` (the program's per-photo analysis: working
image, detector, squared box, alignment region, smile in mode 1); each labelled face takes the
found face overlapping its canonical box most (IoU 0.3 or more). Pictures:
- the real-photo evaluation set (photos as they are), faces labelled by eye in LABELS (x left out);
- with --sources, the whole photos of the store's test split with a hand label in smile_hand.tsv;
- GENKI's test and validation crops of FACES.txt (sd_photo_faces.py's list), each padded by a
  quarter with its edge pixels and enlarged to 256 pixels (bilinear), as face_measure shows crops;
- with --scale 1, every labelled evaluation face in the photo resized (area down, bicubic up) so
  that its canonical box is 60, 120, 250, 500 and 2,000 pixels, cut to three box sides around it.
OpenCV 4.6's haarcascade_smile.xml (Debian opencv-data) is run on each found face in the same
run: the lower half of the program's found box scaled to 150 pixels wide, grey, histogram
equalised, detectMultiScale(scaleFactor 1.1, minNeighbors N, minSize 30 x 15); smiling when it
finds anything. N is chosen on GENKI's validation crops (best balanced accuracy) unless given.
Prints accuracy, balanced accuracy (the mean of the two classes' rates: the accuracy on equal
numbers of smiling and non-smiling faces), smile recall, false-smile rate and the right answers
of each class of both on the found faces,
the misses by kind (evaluation set) and the scale agreement; pictures and dumps are cached in OUT.
"""
import gzip
import json
import os
import subprocess
import sys

import cv2
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fa_detector_boxes import enlarge, iou  # noqa: E402  face_measure's enlarging of small photos

SIDES = (60, 120, 250, 500, 2000)


def arg(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def dump(build, pics, out, threads):
    """face_measure --dump of every picture, cached in the file `out`: faces by picture."""
    if not os.path.exists(out):
        with open(out + ".part", "w") as f:
            for i in range(0, len(pics), 400):
                subprocess.run(["nice", os.path.join(build, "tools/face_detector/face_measure"), "--threads",
                                str(threads), "--dump"] + pics[i:i + 400], stdout=f, stderr=subprocess.DEVNULL,
                               check=True)
        os.rename(out + ".part", out)
    found = {}
    for line in open(out):
        d = json.loads(line)
        found[d["file"]] = d.get("faces", [])
    return found


class OpenCvSmile:
    def __init__(self):
        self.c = cv2.CascadeClassifier("/usr/share/opencv4/haarcascades/haarcascade_smile.xml")
        self.cache = {}

    def counts(self, pic, rect):
        """Neighbour counts of the cascade's detections at minNeighbors 0, grouped as OpenCV groups them."""
        key = (pic, tuple(rect))
        if key not in self.cache:
            img = cv2.imread(pic, cv2.IMREAD_GRAYSCALE)
            l, t, r, b = rect
            roi = img[max(0, (t + b) // 2):max(0, b), max(0, l):max(0, r)]
            if roi.size == 0:
                self.cache[key] = None
            else:
                k = 150.0 / max(1, r - l)
                roi = cv2.resize(roi, (150, max(1, int(round(roi.shape[0] * k)))),
                                 interpolation=cv2.INTER_AREA if k < 1 else cv2.INTER_LINEAR)
                self.cache[key] = cv2.equalizeHist(roi)
        return self.cache[key]

    def smiling(self, pic, rect, neighbours):
        roi = self.counts(pic, rect)
        if roi is None:
            return False
        found = self.c.detectMultiScale(roi, scaleFactor=1.1, minNeighbors=neighbours, minSize=(30, 15))
        return len(found) > 0


class Tally:
    def __init__(self):
        self.tp = self.fn = self.tn = self.fp = 0

    def add(self, label, said):
        if label:
            self.tp += said
            self.fn += not said
        else:
            self.fp += said
            self.tn += not said

    def text(self):
        n = self.tp + self.fn + self.tn + self.fp
        rec = self.tp / max(1, self.tp + self.fn)
        fr = self.fp / max(1, self.tn + self.fp)
        return ("faces %4d (%d smiling)  accuracy %.3f  balanced %.3f  smile recall %.3f  false-smile rate %.3f"
                "  (right: smiling %d of %d, not smiling %d of %d)") % (
            n, self.tp + self.fn, (self.tp + self.tn) / max(1, n), (rec + 1 - fr) / 2, rec, fr, self.tp,
            self.tp + self.fn, self.tn, self.tn + self.fp)

    def balanced(self):
        return (self.tp / max(1, self.tp + self.fn) + self.tn / max(1, self.tn + self.fp)) / 2


def match(faces, box):
    """The found face (rect, smile) overlapping the labelled box [l, t, r, b] most, IoU 0.3 or more."""
    best, bv = None, 0.3
    for f in faces:
        v = iou(f["rect"], box)
        if v >= bv:
            best, bv = f, v
    return best


def genki_items(faces_list, split, out, tag):
    """(picture, labelled box in picture pixels, label) of the list's GENKI crops of a split."""
    folder = os.path.join(out, tag)
    os.makedirs(folder, exist_ok=True)
    items = []
    for line in open(faces_list):
        v = line.split()
        if v[2] != split or v[11] != "genki":
            continue
        pic = os.path.join(folder, os.path.basename(v[0])[:-4] + ".png")
        img = Image.open(v[0])
        w, h = img.size
        s = 256 / max(w + 2 * (w // 4), h + 2 * (h // 4))
        dx, dy = (w // 4 + 0.5) * s - 0.5, (h // 4 + 0.5) * s - 0.5
        if not os.path.exists(pic):
            enlarge(v[0], pic)
        bl, bt, bs = float(v[4]), float(v[5]), float(v[6])
        items.append((pic, [bl * s + dx, bt * s + dy, (bl + bs) * s + dx, (bt + bs) * s + dy], int(v[1]), "-"))
    return items


def eval_items(evalset, photos, labels):
    lab = {}
    for line in open(labels):
        if line.startswith("#") or not line.strip():
            continue
        i, k, s, kinds = line.rstrip("\n").split("\t")
        if s != "x":
            lab[(i, int(k))] = (int(s), kinds)
    items = []
    for line in gzip.open(evalset, "rt"):
        r = json.loads(line)
        for k, f in enumerate(r.get("faces") or []):
            if (r["id"], k) in lab:
                bl, bt, bs = f["box"]
                s, kinds = lab[(r["id"], k)]
                items.append((os.path.join(photos, r["file"]), [bl, bt, bl + bs, bt + bs], s, kinds))
    return items


def store_items(store, sources, labels):
    """The hand-labelled whole-photo faces of the store's test split (no crops of GENKI, web or lfw)."""
    lab = {}
    for line in open(labels):
        if line.startswith("#") or not line.strip():
            continue
        i, k, s = line.split()[:3]
        if s != "x":
            lab[(i, int(k))] = int(s)
    items = []
    for line in gzip.open(store, "rt"):
        r = json.loads(line)
        if r["split"] != "test" or r["id"].startswith(("genki/", "webfaces/", "lfw/")):
            continue
        for k, f in enumerate(r.get("faces") or []):
            if (r["id"], k) in lab:
                bl, bt, bs = f["box"]
                items.append((os.path.join(sources, r["file"]), [bl, bt, bl + bs, bt + bs], lab[(r["id"], k)], "-"))
    return items


def scaled_items(items, out):
    """Each face cut to three box sides around it and resized so its box is each of SIDES."""
    folder = os.path.join(out, "scale")
    os.makedirs(folder, exist_ok=True)
    res = []
    for n, (pic, box, label, kinds) in enumerate(items):
        img = None
        side = box[2] - box[0]
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        for target in SIDES:
            dst = os.path.join(folder, "%03d_%04d.png" % (n, target))
            k = target / side
            l, t = max(0, int(cx - 1.5 * side)), max(0, int(cy - 1.5 * side))
            if not os.path.exists(dst):
                if img is None:
                    img = Image.open(pic).convert("RGB")
                r, b = min(img.width, int(cx + 1.5 * side)), min(img.height, int(cy + 1.5 * side))
                crop = img.crop((l, t, r, b))
                size = (max(2, int(round(crop.width * k))), max(2, int(round(crop.height * k))))
                crop.resize(size, Image.BOX if k < 1 else Image.BICUBIC).save(dst)
            res.append((dst, [(box[0] - l) * k, (box[1] - t) * k, (box[2] - l) * k, (box[3] - t) * k], label, kinds,
                        n, target))
    return res


def score(items, found, cv, neighbours, title, kinds_table=False):
    ours, theirs = Tally(), Tally()
    missed = 0
    miss_kinds = {}
    for pic, box, label, kinds in items:
        f = match(found.get(pic, []), box)
        if f is None:
            missed += 1
            continue
        a = f["smile"] != 0
        b = cv.smiling(pic, f["rect"], neighbours)
        ours.add(label, a)
        theirs.add(label, b)
        for kind in kinds.split(","):
            e = miss_kinds.setdefault(kind, [0, 0, 0])
            e[0] += 1
            e[1] += a != bool(label)
            e[2] += b != bool(label)
    print("%s: %d labelled, %d not found by the program" % (title, len(items), missed))
    print("  program      " + ours.text())
    print("  OpenCV smile " + theirs.text())
    if kinds_table:
        print("  kind       faces  program misses  OpenCV misses")
        for kind, (n, a, b) in sorted(miss_kinds.items()):
            print("  %-10s %5d  %14d  %13d" % (kind, n, a, b))
    return ours, theirs


def main():
    args = sys.argv[1:]
    build, out = os.path.abspath(args[0]), os.path.abspath(args[1])
    os.makedirs(out, exist_ok=True)
    threads = int(arg(args, "--threads", "3"))
    faces_list = arg(args, "--genki-list", "")
    cv = OpenCvSmile()
    neighbours = arg(args, "--opencv-neighbours", "")
    if faces_list:
        val = genki_items(faces_list, "val", out, "genki_val")
        vfound = dump(build, [i[0] for i in val], os.path.join(out, "genki_val.jsonl"), threads)
        if not neighbours:
            best = (-1, 0)
            for n in range(0, 161, 5):
                t = Tally()
                for pic, box, label, _ in val:
                    f = match(vfound.get(pic, []), box)
                    if f is not None:
                        t.add(label, cv.smiling(pic, f["rect"], n))
                best = max(best, (t.balanced(), n))
            neighbours = best[1]
            print("OpenCV minNeighbors %d (balanced %.3f on GENKI's validation crops)" % (neighbours, best[0]))
        neighbours = int(neighbours)
        score(val, vfound, cv, neighbours, "GENKI validation crops")
        test = genki_items(faces_list, "test", out, "genki_test")
        tfound = dump(build, [i[0] for i in test], os.path.join(out, "genki_test.jsonl"), threads)
        score(test, tfound, cv, neighbours, "GENKI test folder")
    neighbours = int(neighbours or 22)
    ev = eval_items(arg(args, "--evalset", "tools/facedata/labels/evalset.jsonl.gz"),
                    arg(args, "--photos", "/work/cache/h72/evalset/sources"),
                    arg(args, "--labels", "tools/facedata/labels/smile_evalset.tsv"))
    efound = dump(build, sorted(set(i[0] for i in ev)), os.path.join(out, "evalset.jsonl"), threads)
    score(ev, efound, cv, neighbours, "evaluation set, real photos", kinds_table=True)
    sources = arg(args, "--sources", "")
    if sources:
        st = store_items(arg(args, "--store", "tools/facedata/labels/store.jsonl.gz"), sources,
                         "tools/facedata/labels/smile_hand.tsv")
        sfound = dump(build, sorted(set(i[0] for i in st)), os.path.join(out, "store_test.jsonl"), threads)
        score(st, sfound, cv, neighbours, "store test split, whole photos (hand labels)")
    if arg(args, "--scale", "0") == "1":
        sc = scaled_items(ev, out)
        sfound = dump(build, [i[0] for i in sc], os.path.join(out, "scale.jsonl"), 1)
        answers = {}
        for pic, box, label, kinds, n, target in sc:
            f = match(sfound.get(pic, []), box)
            answers.setdefault(n, {})[target] = None if f is None else (f["smile"] != 0,
                                                                        cv.smiling(pic, f["rect"], neighbours))
        same = [0, 0]
        complete = 0
        for n, a in sorted(answers.items()):
            if any(v is None for v in a.values()):
                continue
            complete += 1
            for j in (0, 1):
                same[j] += len(set(v[j] for v in a.values())) == 1
        print("scale %s: %d faces, %d found at every size; the same answer at every size: program %d (%.3f), "
              "OpenCV %d (%.3f)" % (",".join(map(str, SIDES)), len(answers), complete, same[0],
                                    same[0] / max(1, complete), same[1], same[1] / max(1, complete)))
        for n, a in sorted(answers.items()):
            print("  face %2d: " % n + " ".join("-" if v is None else "%d/%d" % v for _, v in sorted(a.items())))


if __name__ == "__main__":
    main()
