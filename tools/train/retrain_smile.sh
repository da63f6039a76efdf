#!/bin/sh
# Re-trains the smile classifier's six cascades on GENKI-4K: A and B (the program's mode), their
# smile stages' thresholds moved on the calibration crops (at most 3 % false smiles there), then
# C, D and E (first passes of modes 2, 3 and 4) and F (model F beside B), each calibrated in its
# own mode with A and B fixed. Prints the decisions on GENKI's test folder; with --install copies
# the six tables to app/engines/smile/tables.
#
#   tools/train/retrain_smile.sh GENKI_DIR OUT [--install]
#
# GENKI_DIR is the unpacked genki4k folder (tar xf ../shared/data/genki4k.tar -C /work/cache).
# Run from the repository's top folder after building sd_train in build-rel (BUILD=... for
# another build folder). Two cascades train at a time, one core each; about 40 minutes in all.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 GENKI_DIR OUT [--install]" >&2; exit 2; }
GENKI=$1
OUT=$2
BUILD=${BUILD:-build-rel}
TRAIN="$BUILD/tools/train/sd_train"
mkdir -p "$OUT"
/usr/bin/python3 tools/train/sd_faces.py tools/facedata/labels/store.jsonl.gz "$GENKI" "$OUT/faces.txt"
F="$OUT/faces.txt"
# train NAME VARIANT SEED [settings...] in the background, one core.
train() {
  name=$1
  shift
  nice -n 10 "$TRAIN" train "$F" "$@" > "$OUT/$name.log" 2>&1
}
train B B "$OUT/B.bin" 31 points & b=$!
train A A "$OUT/A.bin" 31 points & a=$!
wait $b
wait $a
"$TRAIN" calibrate "$F" "$OUT/A.bin" "$OUT/B.bin" 0.03 > "$OUT/calibrate.log"
tail -2 "$OUT/calibrate.log"
"$TRAIN" test "$F" "$OUT/A.bin" "$OUT/B.bin" test | tee "$OUT/test.log"
train C B "$OUT/C.bin" 32 points stages=9 & c=$!
train D B "$OUT/D.bin" 33 points stages=8 smile_candidates=1000 & d=$!
wait $c
wait $d
train E B "$OUT/E.bin" 34 points stages=8 smile_candidates=1000 & e=$!
train F B "$OUT/F.bin" 35 points stages=8 locate_weak=10 smile_weak=20 smile_candidates=1000 & f=$!
# calibrate-one X ROLE MODE MAX_FALSE: X's thresholds in its own mode, then its test figure.
one() {
  "$TRAIN" calibrate-one "$F" "$OUT/A.bin" "$OUT/B.bin" "$OUT/$1.bin" "$2" "$3" "$4" > "$OUT/calibrate_$1.log"
  tail -2 "$OUT/calibrate_$1.log"
}
one C first 2 0.02
one D first 3 0.03
wait $e
wait $f
one E first 4 0.03
one F f 1 0.03
if [ "${3:-}" = "--install" ]; then
  for x in A B C D E F; do cp "$OUT/$x.bin" app/engines/smile/tables/; done
fi
