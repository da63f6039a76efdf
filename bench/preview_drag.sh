#!/usr/bin/env bash
# The edit view while the user edits, in the real program on its own Xvfb (1280 x 800), timed off
# the screen by drag_watch (on the watch core) grabbing a rectangle inside the shown photo. Needs
# the build's lumetta, drag_watch, screen_shot and shot_diff.
#
#   bench/preview_drag.sh <build folder> <photo.jpg> drag|style [rounds] [cores] [watch core]
#
# drag:  the custom panel's skin softening section opened, then its slider's thumb dragged from
#        50 to about 90 over 2 s: the picture's changes during the drag (per second), and from
#        the release to the last change (the full photo's edit on screen).
# style: a click on the first style tile ("Smooth"): from the release to the first change of the
#        picture and to its last.
# Each round starts the program afresh with the photo on its command line (a fresh HOME whose
# profile has the first-run tips seen and the panel of the mode shown) and waits until the
# photo's picture has stayed the same for 3 s before the drag or click. Prints each round, then
# medians. DRAG_SHOTS=FOLDER keeps the pictures before, during (just before the release) and after.
set -eu
build=$(realpath "$1")
photo=$(realpath "$2")
mode=$3
rounds=${4:-5}
cores=${5:-0,1}
watch_core=${6:-2}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
drag=$build/bench/drag_watch
source "$source_dir/bench/bench_display.sh"
panel=0
[ "$mode" = drag ] && panel=1
fresh_home() {  # a HOME of its own: first-run tips seen, the mode's side panel shown at start
  rm -rf "$work/home"
  mkdir -p "$work/home"
  HOME=$work/home guide_seen
  python3 - "$work/home/.local/share/Ovantis/Ovantis Lumetta+/Profile/UsersProfile.plist" "$panel" <<'PY'
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
d['SidePanel']['LastPanel'] = int(sys.argv[2])
plistlib.dump(d, open(sys.argv[1], 'wb'))
PY
}
# The watched rectangle holds the face of the fitted benchmark photos (window pixels 340,120, 220 x
# 210); the soft skin section's header and its slider's thumb at 50 in window pixels.
rw=220 rh=210
i=0
while [ "$i" -lt "$rounds" ]; do
  fresh_home
  start_program "$cores" "$lumetta" "$photo"
  rx=$((X + 340)) ry=$((Y + 120))
  # Until the photo has settled (its analysis done, the fitted picture final).
  settle "$rx" "$ry" "$rw" "$rh"
  shots=
  if [ -n "${DRAG_SHOTS:-}" ]; then
    shots=$DRAG_SHOTS/${mode}_$i
    mkdir -p "$shots"
  fi
  if [ "$mode" = drag ]; then
    xdotool mousemove --sync $((X + 945)) $((Y + 137)) click 1  # the header opens the section
    sleep 1.5
    # shellcheck disable=SC2086
    out=$(taskset -c "$watch_core" "$drag" "$rx" "$ry" "$rw" "$rh" $((X + 983)) $((Y + 162)) $((X + 1058)) $((Y + 162)) 2 $shots)
  else
    # shellcheck disable=SC2086
    out=$(taskset -c "$watch_core" "$drag" "$rx" "$ry" "$rw" "$rh" $((X + 990)) $((Y + 202)) $((X + 990)) $((Y + 202)) 0 $shots)
  fi
  [ -n "${DRAG_LOG:-}" ] && cp "$work/run.log" "$DRAG_LOG.$i"
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  read -r changes drag_ms per_s first_ms after_first after_final grabs <<< "$out"
  echo "$per_s" >> "$work/per_s"
  echo "$after_first" >> "$work/after_first"
  echo "$after_final" >> "$work/after_final"
  printf 'round %d: %s changes in %s ms of drag (%s a second, first at %s ms), release to first change %s ms, to the last %s ms (%s grabs)\n' \
    "$i" "$changes" "$drag_ms" "$per_s" "$first_ms" "$after_first" "$after_final" "$grabs"
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
if [ "$mode" = drag ]; then
  echo "median: $(median "$work/per_s") changes a second during the drag; release to the last change $(median "$work/after_final") ms"
else
  echo "median: click to the first change $(median "$work/after_first") ms, to the last $(median "$work/after_final") ms"
fi
