#!/bin/sh
# Re-trains the key-point locator's eye cascade and installs it as the built-in model:
#   tools/train/retrain_locator.sh BUILD CACHE/facedata [--install]
# BUILD is a Release build folder of this tree; the photos are the face-data cache's sources
# (tools/facedata/README.md). The model is written to CACHE/../kpl/eye.bin, then measured against
# the labels of the test split with the new model beside the placeholders.
set -eu
build=$1
cache=$2
install=${3:-}
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(dirname "$cache")/kpl
mkdir -p "$out"
cmake --build "$build" --target kpl_eye_train -j2
nice "$build/tools/train/kpl_eye_train" --store "$top/tools/facedata/labels/store.jsonl.gz" \
  --sources "$cache/sources" --out "$out/eye.bin" --threads 2
if [ "$install" = "--install" ]; then
  cp "$out/eye.bin" "$top/app/engines/alignment/locator/models/eye.bin"
  cmake --build "$build" --target kpl_measure kpl_measure_untrained -j2
  for tool in kpl_measure_untrained kpl_measure; do
    "$build/tools/train/$tool" --store "$top/tools/facedata/labels/store.jsonl.gz" --sources "$cache/sources" --split test
  done
fi
