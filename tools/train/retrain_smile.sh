#!/bin/sh
# Re-trains the smile classifier's cascades on photo faces cut as the program cuts them: GENKI-4K's
# whole photos (hand labels; the train and val parts of tools/train/sd_genki_split.tsv, the eval
# part never), each face found by the program (face_measure --dump: the installed detector's
# square and the installed alignment's points give the box and the mouth) and the web faces (the
# expression teacher's labels of tools/facedata/labels/smile_web_teacher.tsv, checked by eye),
# each scaled to face sizes of 60 to 1,000 pixels, found again by the program's detector and cut
# from its alignment region (sd_prepare); then A and B (the program's mode), their smile stages'
# thresholds moved on the calibration faces (the val part cut at four sizes and the training faces
# held out of boosting; a neutral face smiling at any size is a false smile; at most MAX_FALSE
# false smiles, and at most MAX_CHANGE of the faces changing answer with the size). With ALL=1 then C, D and E (first passes of modes 2, 3 and 4) and F (model F
# beside B), each calibrated in its own mode with A and B fixed. Prints the decisions on the test
# faces; with --install copies the tables trained to app/engines/smile/tables. Every window of a
# neutral face is a negative, those near its mouth included (between=1).
#
#   tools/train/retrain_smile.sh GENKI_DIR WEBFACES_DIR GENKI_WHOLE_DIR OUT [--install]
#
# GENKI_DIR and WEBFACES_DIR are the unpacked genki4k and webfaces folders (tar xf
# ../shared/data/genki4k.tar -C /work/cache; the same for webfaces.tar), GENKI_WHOLE_DIR the unpacked
# ../shared/data/faces/genki-train.tar.gz; WILD (optional) the unpacked whole-photo sets of
# sd_wild_faces.py, space-separated. Run from the repository's top folder after building
# face_measure, sd_prepare and sd_train in build-rel (BUILD=... for another build folder). SOURCES
# is the face-data pipeline's sources folder (/work/cache/facedata/sources; its faces are left out
# where it is missing). The cutting runs on THREADS threads (3); two cascades train at a time, on
# SD_THREADS threads each (1). MAX_FALSE bounds the false-smile rate of the calibration faces in
# every calibration (0.10), MAX_CHANGE the share of them changing answer with the size (1: no
# bound); the calibration leaves out the web crops. CLOSED_COPIES (1) lists each closed-mouth
# smile of the wild faces' train part that many times.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 GENKI_DIR WEBFACES_DIR GENKI_WHOLE_DIR OUT [--install]" >&2; exit 2; }
GENKI=$1
WEB=$2
WHOLE=$3
OUT=$4
INSTALL=${5:-}
BUILD=${BUILD:-build-rel}
MAX_FALSE=${MAX_FALSE:-0.10}
MAX_CHANGE=${MAX_CHANGE:-1}
TRAIN="$BUILD/tools/train/sd_train"
mkdir -p "$OUT"
/usr/bin/python3 tools/train/sd_photo_faces.py tools/facedata/labels/store.jsonl.gz "$GENKI" "$WEB" "$OUT/faces_base.txt" \
  tools/facedata/labels/smile_web_teacher.tsv "${SOURCES:-/work/cache/facedata/sources}"
[ -s "$OUT/genki_whole.jsonl" ] || ls "$WHOLE"/images/*.jpg | xargs nice "$BUILD/tools/face_detector/face_measure" \
  --threads "${THREADS:-3}" --dump > "$OUT/genki_whole.jsonl" 2>/dev/null
/usr/bin/python3 tools/train/sd_genki_faces.py list "$OUT/faces_base.txt" tools/train/sd_genki_split.tsv \
  "$OUT/genki_whole.jsonl" "$WHOLE" "$OUT/faces.txt"
# Faces of many people from whole photos (WILD: the unpacked caltech-train, wider-train and
# facemask-train folders), labelled in tools/train/sd_wild_labels.tsv.
if [ -n "${WILD:-}" ]; then
  [ -s "$OUT/wild_dump.jsonl" ] || /usr/bin/python3 tools/train/sd_wild_faces.py photos $WILD | xargs nice \
    "$BUILD/tools/face_detector/face_measure" --threads "${THREADS:-3}" --dump > "$OUT/wild_dump.jsonl" 2>/dev/null
  /usr/bin/python3 tools/train/sd_wild_faces.py list tools/train/sd_wild_labels.tsv "$OUT/wild_dump.jsonl" "$OUT/faces.txt" $WILD
fi
[ -s "$OUT/faces.cuts" ] || "$BUILD/tools/train/sd_prepare" "$OUT/faces.txt" "$OUT/faces.cuts" --threads "${THREADS:-3}" \
  --sizes 2 --photo-draws 4 --largest 1000
# The val part again at four sizes, for the calibration.
[ -s "$OUT/faces_val.cuts" ] || "$BUILD/tools/train/sd_prepare" "$OUT/faces.txt" "$OUT/faces_val.cuts" --threads 1 \
  --splits val --val-draws 4 --largest 1000 --seed 6
cat "$OUT/faces.cuts" "$OUT/faces_val.cuts" > "$OUT/faces_all.cuts"
F="$OUT/faces.txt,$OUT/faces.cuts"
# train NAME VARIANT SEED [settings...] in the background, one core.
train() {
  name=$1
  shift
  nice -n 10 "$TRAIN" train "$F" "$@" > "$OUT/$name.log" 2>&1
}
train B B "$OUT/B.bin" 31 points positives=30000 smile_candidates=2000 between=1 & b=$!
train A A "$OUT/A.bin" 31 points positives=30000 smile_candidates=2000 between=1 & a=$!
wait $b
wait $a
# The boosted tables before calibration, for calibrating again at other bounds.
cp "$OUT/A.bin" "$OUT/A.raw.bin"
cp "$OUT/B.bin" "$OUT/B.raw.bin"
C="$OUT/faces.txt,$OUT/faces_all.cuts"
export SD_CALIBRATION=photo SD_CALIBRATION_SIZES=all
"$TRAIN" calibrate "$C" "$OUT/A.bin" "$OUT/B.bin" "$MAX_FALSE" "$MAX_CHANGE" > "$OUT/calibrate.log"
tail -2 "$OUT/calibrate.log"
"$TRAIN" test "$F" "$OUT/A.bin" "$OUT/B.bin" test | tee "$OUT/test.log"
if [ "${ALL:-0}" != 1 ]; then
  [ "$INSTALL" = "--install" ] && for x in A B; do cp "$OUT/$x.bin" app/engines/smile/tables/; done
  exit 0
fi
train C B "$OUT/C.bin" 32 points stages=9 between=1 & c=$!
train D B "$OUT/D.bin" 33 points stages=8 smile_candidates=1000 between=1 & d=$!
wait $c
wait $d
train E B "$OUT/E.bin" 34 points stages=8 smile_candidates=1000 between=1 & e=$!
train F B "$OUT/F.bin" 35 points stages=8 locate_weak=10 smile_weak=20 smile_candidates=1000 between=1 & f=$!
# calibrate-one X ROLE MODE MAX_FALSE: X's thresholds in its own mode, then its test figure.
one() {
  "$TRAIN" calibrate-one "$C" "$OUT/A.bin" "$OUT/B.bin" "$OUT/$1.bin" "$2" "$3" "$4" "$MAX_CHANGE" > "$OUT/calibrate_$1.log"
  tail -2 "$OUT/calibrate_$1.log"
}
one C first 2 "$MAX_FALSE"
one D first 3 "$MAX_FALSE"
wait $e
wait $f
one E first 4 "$MAX_FALSE"
one F f 1 "$MAX_FALSE"
if [ "$INSTALL" = "--install" ]; then
  for x in A B C D E F; do cp "$OUT/$x.bin" app/engines/smile/tables/; done
fi
