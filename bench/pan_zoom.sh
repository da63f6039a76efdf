#!/usr/bin/env bash
# The edit view at 100 %, in the real program on its own Xvfb (1280 x 800), timed off the screen by
# pan_watch (on the watch core) grabbing a rectangle inside the shown photo. Needs the build's
# lumetta, pan_watch, pan_viewer, screen_shot and shot_diff.
#
#   bench/pan_zoom.sh <build folder> <photo.jpg> pan|zoom [rounds] [cores] [watch core]
#
# pan:  the "Fit" check box unchecked (the animated zoom to 100 %), then the photo dragged: 40
#       moves of 8 pixels, one every 60 ms, left then back; each move's time to the first changed
#       grab. Round by round on the same cores the anchor, pan_viewer (a minimal GTK viewer of the
#       same photo at 100 % in a window of the viewer's size), is dragged the same way.
# zoom: a click on "Fit" (unchecking it): the animated zoom from the fitted photo to 100 %; the
#       intervals between the rectangle's changes from the first to the last (the frames as the
#       screen shows them).
# Each round starts the program afresh with the photo on its command line (a fresh HOME whose
# profile has the first-run tips seen) and waits until the photo's picture has stayed the same for
# 3 s. Prints each round, then medians. PAN_SHOTS=FOLDER keeps the zoom's first and last pictures.
set -eu
build=$(realpath "$1")
photo=$(realpath "$2")
mode=$3
rounds=${4:-5}
cores=${5:-0,1}
watch_core=${6:-2}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
watch=$build/bench/pan_watch
viewer=$build/bench/pan_viewer
source "$source_dir/bench/bench_display.sh"
# In the main window (window pixels, 1095 x 675 on this screen): the photo viewer's area is about
# 4..831 x 47..517; the watched rectangle lies inside it above the face strip, the drag starts at
# its centre; "Fit" sits in the bar below the photo.
vx=4 vy=47 vw=827 vh=470
rx=225 ry=110 rw=400 rh=280
fit_x=404 fit_y=533
steps=40 step=8 gap=60
median() { sort -n "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
i=0
while [ "$i" -lt "$rounds" ]; do
  fresh_home
  start_program "$cores" "$lumetta" "$photo"
  settle $((X + rx)) $((Y + ry)) "$rw" "$rh"
  shots=
  if [ -n "${PAN_SHOTS:-}" ]; then
    shots=$PAN_SHOTS/${mode}_$i
    mkdir -p "$shots"
  fi
  if [ "$mode" = zoom ]; then
    # shellcheck disable=SC2086
    out=$(taskset -c "$watch_core" "$watch" frames $((X + rx)) $((Y + ry)) "$rw" "$rh" $((X + fit_x)) $((Y + fit_y)) 1500 $shots |
      tail -1)
    read -r changes first last mean med p95 max <<< "$out"
    echo "$mean" >> "$work/mean"
    echo "$p95" >> "$work/p95"
    echo "$max" >> "$work/max"
    printf 'round %d: %s changes from %s to %s ms; frame intervals mean %s, median %s, p95 %s, longest %s ms\n' \
      "$i" "$changes" "$first" "$last" "$mean" "$med" "$p95" "$max"
  else
    xdotool mousemove --sync $((X + fit_x)) $((Y + fit_y)) click 1
    sleep 1.2
    settle $((X + rx)) $((Y + ry)) "$rw" "$rh"
    out=$(taskset -c "$watch_core" "$watch" pan $((X + rx)) $((Y + ry)) "$rw" "$rh" $((X + vx + vw / 2)) \
      $((Y + vy + vh / 2)) -"$step" 0 "$steps" "$gap" | tail -1)
    read -r moves med p95 max missed <<< "$out"
    echo "$med" >> "$work/med"
    echo "$p95" >> "$work/p95"
    printf 'round %d: lumetta %s moves, median %s ms, p95 %s, longest %s, missed %s\n' "$i" "$moves" "$med" "$p95" \
      "$max" "$missed"
  fi
  [ -n "${PAN_LOG:-}" ] && cp "$work/run.log" "$PAN_LOG.$i"
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  if [ "$mode" = pan ]; then
    taskset -c "$cores" "$viewer" "$photo" "$vw" "$vh" > "$work/viewer.log" 2>&1 < /dev/null &
    vpid=$!
    wait_windows '^pan_viewer$' 1 || { echo "pan_viewer: no window"; exit 1; }
    vwin=$(windows '^pan_viewer$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$vwin")"
    settle $((X + rx - vx)) $((Y + ry - vy)) "$rw" "$rh"
    out=$(taskset -c "$watch_core" "$watch" pan $((X + rx - vx)) $((Y + ry - vy)) "$rw" "$rh" $((X + vw / 2)) \
      $((Y + vh / 2)) -"$step" 0 "$steps" "$gap" | tail -1)
    read -r moves amed ap95 amax amissed <<< "$out"
    echo "$amed" >> "$work/amed"
    echo "$ap95" >> "$work/ap95"
    printf 'round %d: anchor  %s moves, median %s ms, p95 %s, longest %s, missed %s\n' "$i" "$moves" "$amed" "$ap95" \
      "$amax" "$amissed"
    kill "$vpid" 2> /dev/null || true
    wait "$vpid" 2> /dev/null || true
  fi
  i=$((i + 1))
done
if [ "$mode" = zoom ]; then
  echo "median over rounds: frame interval mean $(median "$work/mean") ms, p95 $(median "$work/p95") ms, longest $(median "$work/max") ms"
else
  echo "median over rounds: lumetta median $(median "$work/med") ms (p95 $(median "$work/p95")), anchor median $(median "$work/amed") ms (p95 $(median "$work/ap95"))"
  echo "median over median: $(awk -v l="$(median "$work/med")" -v a="$(median "$work/amed")" 'BEGIN {printf "%.2f", l / a}')"
fi
