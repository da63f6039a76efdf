#!/bin/sh
# Re-trains the key-point locator's cascades and, with --install, installs them as the built-in
# models:
#   tools/train/retrain_locator.sh BUILD CACHE/facedata [--install] [eye] [mouth] [nose] [face]
# BUILD is a Release build folder of this tree; the photos are the face-data cache's sources
# (tools/facedata/README.md). The models are written to CACHE/../kpl/ (eye.bin, nose.bin,
# mouth.bin). The nose and mouth windows come from the eye search with the built-in eye model, so
# with --install the eye model is installed (and the trainers rebuilt) before they are trained.
# Without names all three are trained. Afterwards the test split is measured with the built-in
# models beside the placeholders. A new eye or nose cascade changes the key points that the
# alignment's stage 1 was trained from (tools/train/retrain_alignment.sh). All three come out as
# the installed ones byte for byte (about 11 minutes on 2 threads). The face cascade (face, not
# among the defaults) is trained on the whole photos of ../shared/data/faces (caltech, cmumit,
# negatives; LUMETTA_SHARED_DATA names another data folder) and webfaces.tar's face-free scenes,
# unpacked into CACHE/../faces; it is written to CACHE/../kpl/face.bin and measured on the photos
# of the eval split (kpl_face_eval.txt; about 45 minutes on 3 threads).
set -eu
build=$1
cache=$2
shift 2
install=
if [ "${1:-}" = "--install" ]; then
  install=yes
  shift
fi
parts=${*:-eye mouth nose}
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(dirname "$cache")/kpl
models="$top/app/engines/alignment/locator/models"
store="$top/tools/facedata/labels/store.jsonl.gz"
mkdir -p "$out"
for part in $parts; do
  case $part in
    eye)
      # The installed eye.bin: this trainer as it stood at commit f2c76eb (its targets have changed
      # since), built from that commit's sources (needs the repository's history).
      old="$out/eye-f2c76eb"
      mkdir -p "$old/src"
      git -C "$top" archive f2c76eb | tar -x -C "$old/src"
      cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
      cmake --build "$old/build" --target kpl_eye_train -j2
      nice "$old/build/tools/train/kpl_eye_train" --store "$store" --sources "$cache/sources" --out "$out/eye.bin" \
        --threads 2
      # The present trainer's best run on the val split, "$build/tools/train/kpl_eye_train" with the
      # same options and --shift-x 0.5 --seed 11, is not installed: it and the nose and mouth
      # cascades trained on its output fail a portrait check (kpl_measured.md).
      ;;
    mouth)
      cmake --build "$build" --target kpl_haar_train -j2
      nice "$build/tools/train/kpl_haar_train" --part mouth --store "$store" --sources "$cache/sources" \
        --out "$out/mouth.bin" --threads 2
      ;;
    nose)
      # As the installed cascade was trained, in three runs: 13 stages with windows shifted 0.2
      # widths off as negatives, 30 % of each stage's mined negatives above the tip and 97 % of the
      # validation positives kept a stage; 3 more stages of that recipe (resumed); 2 more with only
      # windows 0.4 widths off as negatives, half of them above the tip, and 99 % kept.
      cmake --build "$build" --target kpl_haar_train -j2
      caps=15,25,35,45,55,65,75,85,95,105,115,125,135,145,155,165,175,185
      common="--part nose --store $store --sources $cache/sources --threads 2 --stage-stumps $caps
        --stage-false 0.5 --eye-jitter 0.08 --reps 3"
      # shellcheck disable=SC2086
      nice "$build/tools/train/kpl_haar_train" $common --out "$out/nose-13.bin" --stages 13 \
        --negative-distance 0.2 --hit-rate 0.97 --above-share 0.3
      # shellcheck disable=SC2086
      nice "$build/tools/train/kpl_haar_train" $common --out "$out/nose-16.bin" --stages 16 \
        --negative-distance 0.2 --hit-rate 0.97 --above-share 0.3 --resume "$out/nose-13.bin"
      # shellcheck disable=SC2086
      nice "$build/tools/train/kpl_haar_train" $common --out "$out/nose.bin" --stages 18 \
        --negative-distance 0.4 --hit-rate 0.99 --above-share 0.5 --resume "$out/nose-16.bin"
      ;;
    face)
      data=$(dirname "$cache")/faces
      shared=${LUMETTA_SHARED_DATA:-$top/../shared/data}
      mkdir -p "$data"
      for set in caltech cmumit negatives; do
        [ -d "$data/$set-train" ] || tar xzf "$shared/faces/$set-train.tar.gz" -C "$data"
      done
      [ -d "$data/webfaces/nonface_scenes" ] || tar xf "$shared/webfaces.tar" -C "$data" webfaces/nonface_scenes
      /usr/bin/python3 "$top/tools/train/kpl_face_split.py" "$data" > "$out/face_list.tsv"
      cmake --build "$build" --target kpl_haar_train -j2
      # Two runs: 12 stages of 3-103 stumps on the face-free photos and the windows beside each face;
      # then more stages, each ending at half the negatives passing, that also mine the face photos'
      # windows far from every labelled face and three times the face-free crops.
      common="--part face --list $out/face_list.tsv --data $data --threads 3 --reps 2 --hit-rate 0.99"
      # shellcheck disable=SC2086
      nice "$build/tools/train/kpl_haar_train" $common --out "$out/face-12.bin" --stage-false 0
      # shellcheck disable=SC2086
      nice "$build/tools/train/kpl_haar_train" $common --out "$out/face.bin" --resume "$out/face-12.bin" \
        --far-negatives 1 --free-crops 3 --stage-false 0.5 --stages 18 \
        --stage-stumps 3,16,21,39,33,44,50,51,56,71,80,103,150
      "$build/tools/train/kpl_haar_train" --part face --list "$out/face_list.tsv" --data "$data" --out - \
        --measure "$out/face.bin" --split eval --threads 3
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
