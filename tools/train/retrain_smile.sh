#!/bin/sh
# Re-trains the smile classifier's cascades A and B on GENKI-4K, moves the thresholds of their
# smile stages on the calibration crops (at most 3 % false smiles there), prints the decision on
# GENKI's test folder, and with --install copies them to app/engines/smile/tables (C-F stay
# untrained placeholders).
#
#   tools/train/retrain_smile.sh GENKI_DIR OUT [--install]
#
# GENKI_DIR is the unpacked genki4k folder (tar xf ../shared/data/genki4k.tar -C /work/cache).
# Run from the repository's top folder after building sd_train in build-rel (BUILD=... for
# another build folder). A and B train at the same time, one core each, about 10 minutes.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 GENKI_DIR OUT [--install]" >&2; exit 2; }
GENKI=$1
OUT=$2
BUILD=${BUILD:-build-rel}
TRAIN="$BUILD/tools/train/sd_train"
mkdir -p "$OUT"
/usr/bin/python3 tools/train/sd_faces.py tools/facedata/labels/store.jsonl.gz "$GENKI" "$OUT/faces.txt"
nice -n 10 "$TRAIN" train "$OUT/faces.txt" B "$OUT/B.bin" 31 points > "$OUT/B.log" 2>&1 &
b=$!
nice -n 10 "$TRAIN" train "$OUT/faces.txt" A "$OUT/A.bin" 31 points > "$OUT/A.log" 2>&1 &
a=$!
wait $b
wait $a
"$TRAIN" calibrate "$OUT/faces.txt" "$OUT/A.bin" "$OUT/B.bin" 0.03 > "$OUT/calibrate.log"
tail -2 "$OUT/calibrate.log"
"$TRAIN" test "$OUT/faces.txt" "$OUT/A.bin" "$OUT/B.bin" test | tee "$OUT/test.log"
if [ "${3:-}" = "--install" ]; then
  cp "$OUT/A.bin" "$OUT/B.bin" app/engines/smile/tables/
fi
