#!/usr/bin/env bash
# Opening a photo: the program started with the photo on its command line, timed until the fitted
# photo is final on screen, paired round by round with the minimal GTK viewer (open_viewer) on the
# same photo and cores. Both are timed the same way, by open_watch grabbing a rectangle inside the
# shown photo every 4 ms from the process's start. Prints each round, then best and median.
#
#   bench/open_anchor.sh <build folder> <photo.jpg> [rounds] [cores] [watch core]
#
# Defaults: 7 rounds, the programs on cores 0,1, the X server (an Xvfb of its own, 1280 x 800) and
# the watcher on core 2. Each start of the program has a fresh HOME whose profile has the
# first-run tips seen. OPEN_SHOTS=FOLDER keeps the first and the final picture of each run there
# (PPM).
set -eu
build=$(realpath "$1")
photo=$(realpath "$2")
rounds=${3:-7}
cores=${4:-0,1}
watch_core=${5:-2}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
viewer=$build/bench/open_viewer
watch=$build/bench/open_watch
source "$source_dir/bench/bench_display.sh"
# The rectangles lie inside the fitted photo (3200 x 3750 and 4526 x 5304 fit alike): in the
# program's main window right of the name badge and above the face strip that covers the photo's
# foot; in the viewer's 880 x 468 window at 0,0, where the photo is 399 x 468. Both 370 x 380.
run() {  # run NAME X Y ROUND PROGRAM ARGS...
  name=$1 x=$2 y=$3 round=$4
  shift 4
  shot=
  if [ -n "${OPEN_SHOTS:-}" ]; then
    mkdir -p "$OPEN_SHOTS"
    shot="--shot $OPEN_SHOTS/${name}_$round.ppm $OPEN_SHOTS/${name}_${round}_first.ppm"
  fi
  # shellcheck disable=SC2086
  HOME=$work/home taskset -c "$watch_core" "$watch" "$x" "$y" 370 380 3 60 $shot -- \
    taskset -c "$cores" "$@" 2> "$work/$name.err" > "$work/$name.out" < /dev/null ||
    { echo "$name: $(tail -1 "$work/$name.err")"; exit 1; }
  read -r first final grabs hash < "$work/$name.out"
  echo "$final" >> "$work/$name.final"
  echo "$first" >> "$work/$name.first"
  printf '  %s: first picture %s ms, final %s ms (%s grabs, final %s)\n' "$name" "$first" "$final" "$grabs" "$hash"
}
i=0
while [ "$i" -lt "$rounds" ]; do
  echo "round $i"
  fresh_home
  run lumetta 336 112 "$i" "$lumetta" "$photo"
  run viewer 243 44 "$i" "$viewer" "$photo"
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
stats() { printf 'best %.0f ms, median %.0f ms' "$(sort -n "$1" | head -1)" "$(median "$1")"; }
echo "lumetta: final $(stats "$work/lumetta.final"); first picture $(stats "$work/lumetta.first")"
echo "viewer:  final $(stats "$work/viewer.final"); first picture $(stats "$work/viewer.first")"
echo "median over median: $(awk -v l="$(median "$work/lumetta.final")" -v v="$(median "$work/viewer.final")" 'BEGIN {printf "%.2f", l / v}')"
