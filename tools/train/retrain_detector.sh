#!/bin/sh
# Re-trains the face detector's built-in tables from the committed label store and the gathered
# photos, and with --install puts them in place of app/engines/detection/models.
#
#   tools/train/retrain_detector.sh SOURCES OUT [--install]
#
# SOURCES is the folder the store's photo paths are relative to (see tools/facedata/README.md);
# OUT receives the tables and one log per slot. Run from the repository's top folder after
# building fd_train in build-rel (BUILD=... for another build folder). At most 3 threads.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 SOURCES OUT [--install]" >&2; exit 2; }
SOURCES=$1
OUT=$2
BUILD=${BUILD:-build-rel}
VIEWS=${VIEWS:-"0 11 3 14 1 12 5 7 9"}
VERIFIERS=${VERIFIERS:-"6 9 7 2 0 4"}
TRAIN="$BUILD/tools/train/fd_train"
MODELS=app/engines/detection/models
mkdir -p "$OUT"
# Slots left out keep the placeholder, which rejects every window.
for f in "$MODELS"/*.bin; do
  [ -f "$OUT/$(basename "$f")" ] || cp "$f" "$OUT/"
done
for slot in $VIEWS; do
  "$TRAIN" view --slot "$slot" --out "$OUT" --sources "$SOURCES" --threads 3 > "$OUT/view_$slot.log"
done
for slot in $VERIFIERS; do
  "$TRAIN" verifier --slot "$slot" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads 3 > "$OUT/verifier_$slot.log"
done
if [ "${3:-}" = "--install" ]; then
  cp "$OUT"/view_*.bin "$OUT"/verifier_*.bin "$MODELS/"
  cp tools/train/detector_set.txt "$MODELS/set.txt"
fi
