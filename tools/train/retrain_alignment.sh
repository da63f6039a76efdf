#!/bin/sh
# Re-trains the alignment engine's tables (shape models, stage 1, the eye stages 2 and 3, stage 4)
# and measures every candidate set on the test split:
#   tools/train/retrain_alignment.sh BUILD CACHE/facedata [--install SET]
# BUILD is a Release build folder of this tree; the photos are the face-data cache's sources
# (tools/facedata/README.md). The sets are written to OUT (default CACHE/../align):
# {shapes,stage1,stage1-only,eyes,mouth,all} (tables.bin, config.dat, manifest.txt); all holds
# every family. FROM=DIR trains only the eye stages, on the stage 1 of the stored set DIR
# (fa_train --from DIR --mouth 0), and joins them with DIR's stage 4 into the set "joined": the
# installed tables are that set made from the tables installed before them (stage 1 and stage 4
# of the full run's recipe), and a FROM run on the installed tables writes them again byte for
# byte. --install SET copies that set into app/engines/alignment/models/, from where the build
# embeds it; install only a set that measures ahead of the installed one on the val split.
# BOXES=DIR trains every family from the program's own face boxes on the labelled photos (the
# full run only): tools/train/fa_detector_boxes.py writes them into DIR (face_measure --dump of
# BUILD on the train and val photos, small crops enlarged as face_measure enlarges them), then
# fa_train --boxes DIR/boxes.tsv --target-offset 0.5 cuts every face from the picture the program
# analysed, in its found box (the mirror with the wide jitter), through the program's YUYV path.
# THREADS (default 3) caps the threads. With dlib's 68-point predictor present the measurement
# adds the 68-point teacher baseline (a measuring baseline here).
set -eu
build=$1
cache=$2
install=${3:-}
set_name=${4:-}
threads=${THREADS:-3}
top=$(cd "$(dirname "$0")/../.." && pwd)
store="$top/tools/facedata/labels/store.jsonl.gz"
out=${OUT:-$(dirname "$cache")/align}
predictor=/usr/share/dlib/shape_predictor_68_face_landmarks.dat
mkdir -p "$out"
cmake --build "$build" --target fa_train fa_measure -j"$threads"
boxes=""
if [ -n "${BOXES:-}" ]; then
  cmake --build "$build" --target face_measure -j"$threads"
  /usr/bin/python3 "$top/tools/train/fa_detector_boxes.py" "$build" "$cache/sources" "$BOXES" --splits train,val \
    --threads 2
  boxes="--boxes $BOXES/boxes.tsv --target-offset 0.5"
fi
sets=""
if [ -n "${FROM:-}" ]; then
  nice "$build/tools/train/fa_train" --store "$store" --sources "$cache/sources" --from "$FROM" --mouth 0 \
    --out "$out/from" --threads "$threads"
  "$build/tools/train/fa_train" --combine-eyes "$out/from/eyes" --combine-mouth "$FROM" --out "$out/joined"
  sets="--tables from=$FROM --tables joined=$out/joined"
else
  # shellcheck disable=SC2086
  nice "$build/tools/train/fa_train" --store "$store" --sources "$cache/sources" --out "$out" --threads "$threads" $boxes
  for s in shapes stage1 stage1-only eyes mouth all; do
    [ -f "$out/$s/manifest.txt" ] && sets="$sets --tables $s=$out/$s"
  done
fi
teacher=""
[ -f "$predictor" ] && pkg-config --exists dlib-1 2>/dev/null && teacher="--teacher $predictor"
for split in val test; do
  # shellcheck disable=SC2086
  nice "$build/tools/train/fa_measure" --store "$store" --sources "$cache/sources" --split $split --threads "$threads" \
    --tables installed="$top/app/engines/alignment/models" $sets $teacher --overlays "$out/overlays-$split" \
    --overlay-tables installed
done
if [ "$install" = "--install" ]; then
  [ -f "$out/$set_name/manifest.txt" ] || { echo "no set $set_name in $out" >&2; exit 1; }
  mkdir -p "$top/app/engines/alignment/models"
  cp "$out/$set_name/tables.bin" "$out/$set_name/config.dat" "$out/$set_name/manifest.txt" \
    "$top/app/engines/alignment/models/"
  cmake --build "$build" --target lumetta_alignment -j"$threads"
fi
