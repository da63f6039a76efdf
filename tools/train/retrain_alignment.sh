#!/bin/sh
# Re-trains the alignment engine's tables (shape models, stage 1, the eye stages 2 and 3, stage 4)
# and measures every candidate set on the test split:
#   tools/train/retrain_alignment.sh BUILD CACHE/facedata [--install SET]
# BUILD is a Release build folder of this tree; the photos are the face-data cache's sources
# (tools/facedata/README.md). The sets are written to CACHE/../align/{shapes,stage1,stage1-only,eyes,mouth,all}
# (tables.bin, config.dat, manifest.txt); all holds every family. --install SET copies that set into
# app/engines/alignment/models/, from where the build embeds it; install only a set that the
# measurement shows ahead of the placeholders. THREADS (default 3) caps the threads.
set -eu
build=$1
cache=$2
install=${3:-}
set_name=${4:-}
threads=${THREADS:-3}
top=$(cd "$(dirname "$0")/../.." && pwd)
store="$top/tools/facedata/labels/store.jsonl.gz"
out=$(dirname "$cache")/align
mkdir -p "$out"
cmake --build "$build" --target fa_train fa_measure -j"$threads"
nice "$build/tools/train/fa_train" --store "$store" --sources "$cache/sources" --out "$out" --threads "$threads"
sets=""
for s in shapes stage1 stage1-only eyes mouth all; do
  [ -f "$out/$s/manifest.txt" ] && sets="$sets --tables $s=$out/$s"
done
# shellcheck disable=SC2086
nice "$build/tools/train/fa_measure" --store "$store" --sources "$cache/sources" --split test --threads "$threads" $sets \
  --overlays "$out/overlays" --overlay-tables all
if [ "$install" = "--install" ]; then
  [ -f "$out/$set_name/manifest.txt" ] || { echo "no set $set_name in $out" >&2; exit 1; }
  mkdir -p "$top/app/engines/alignment/models"
  cp "$out/$set_name/tables.bin" "$out/$set_name/config.dat" "$out/$set_name/manifest.txt" \
    "$top/app/engines/alignment/models/"
  cmake --build "$build" --target lumetta_alignment -j"$threads"
fi
