#!/bin/sh
# Writes resources/looks/ again: the table per style and effect on the evaluation faces
# (table.md, faces.md) and the contact sheets of every style on the test photos' first 12 faces.
#
#   tools/looks/make_looks.sh [build folder] [cache folder]
#
# Run from the repository's top folder. The build folder (default build-rel, a Release build)
# gets lumetta_looks and what it runs built; the cache folder (default /work/cache/looks) gets
# the face sets unpacked from ../shared/data/faces and the runs' work (effect sheets: fx_*.png in
# <cache>/eval-work). Jobs: LOOKS_JOBS (default 4); the sets' folder: LOOKS_DATA (default the
# shared data's faces/ beside the repository).
set -eu
build=${1:-build-rel}
cache=${2:-/work/cache/looks}
jobs=${LOOKS_JOBS:-4}
data=${LOOKS_DATA:-}
for d in ../shared/data/faces ../../shared/data/faces; do
  [ -n "$data" ] || { [ -f "$d/fasseg-train.tar.gz" ] && data=$d; } || true
done
[ -f tools/looks/faces_eval.txt ] || { echo "make_looks.sh: run it from the repository's top folder" >&2; exit 2; }
[ -d "$build" ] || { echo "make_looks.sh: no build folder $build" >&2; exit 2; }

mkdir -p "$cache"
for set in fasseg helen29; do
  if [ ! -d "$cache/$set/$set-train" ]; then
    [ -f "$data/$set-train.tar.gz" ] || { echo "make_looks.sh: no $set-train.tar.gz (set LOOKS_DATA)" >&2; exit 2; }
    mkdir -p "$cache/$set"
    tar -xzf "$data/$set-train.tar.gz" -C "$cache/$set"
  fi
done
nice cmake --build "$build" -j "$jobs" --target lumetta_looks > "$cache/build.log" 2>&1 || { tail -20 "$cache/build.log"; exit 1; }

looks=$build/tools/looks/lumetta_looks
rm -rf "$cache/eval" "$cache/eval-work" "$cache/sheets" "$cache/sheets-work"
"$looks" --out "$cache/eval" --work "$cache/eval-work" --jobs "$jobs" --effect-sheets \
  --fasseg "$cache/fasseg/fasseg-train" --helen "$cache/helen29/helen29-train" tools/looks/faces_eval.txt > "$cache/eval.log" 2>&1
"$looks" --out "$cache/sheets" --work "$cache/sheets-work" --jobs "$jobs" tools/looks/faces_sheets.txt > "$cache/sheets.log" 2>&1

cp "$cache/eval/table.md" "$cache/eval/faces.md" resources/looks/
cp "$cache/sheets/"*.jpg resources/looks/
echo "resources/looks: table.md, faces.md and $(ls "$cache/sheets/"*.jpg | wc -l) sheets written; effect sheets in $cache/eval-work"
