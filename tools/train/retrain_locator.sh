#!/bin/sh
# Re-trains the key-point locator's cascades and, with --install, installs them as the built-in
# models:
#   tools/train/retrain_locator.sh BUILD CACHE/facedata [--install] [eye] [mouth] [nose]
# BUILD is a Release build folder of this tree; the photos are the face-data cache's sources
# (tools/facedata/README.md). The models are written to CACHE/../kpl/ (eye.bin, nose.bin,
# mouth.bin). The nose and mouth windows come from the eye search with the built-in eye model, so
# with --install the eye model is installed (and the trainers rebuilt) before they are trained.
# Without names the eye and mouth cascades are trained: the trained nose cascade placed the nose
# tip worse than the nose fallback on the test split (models/README.md), so it is trained only
# when named. Afterwards the test split is measured with the built-in models beside the
# placeholders.
set -eu
build=$1
cache=$2
shift 2
install=
if [ "${1:-}" = "--install" ]; then
  install=yes
  shift
fi
parts=${*:-eye mouth}
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(dirname "$cache")/kpl
models="$top/app/engines/alignment/locator/models"
store="$top/tools/facedata/labels/store.jsonl.gz"
mkdir -p "$out"
for part in $parts; do
  case $part in
    eye)
      cmake --build "$build" --target kpl_eye_train -j2
      nice "$build/tools/train/kpl_eye_train" --store "$store" --sources "$cache/sources" --out "$out/eye.bin" --threads 2
      ;;
    nose | mouth)
      cmake --build "$build" --target kpl_haar_train -j2
      nice "$build/tools/train/kpl_haar_train" --part "$part" --store "$store" --sources "$cache/sources" \
        --out "$out/$part.bin" --threads 2
      ;;
    *)
      echo "unknown model: $part" >&2
      exit 2
      ;;
  esac
  if [ -n "$install" ]; then
    cp "$out/$part.bin" "$models/$part.bin"
    cmake -S "$top" -B "$build" > /dev/null
  fi
done
if [ -n "$install" ]; then
  cmake --build "$build" --target kpl_measure kpl_measure_untrained -j2
  for tool in kpl_measure_untrained kpl_measure; do
    "$build/tools/train/$tool" --store "$store" --sources "$cache/sources" --split test
  done
fi
