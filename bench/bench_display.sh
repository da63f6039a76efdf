# Sourced by the window benchmarks: an Xvfb of their own (1280 x 800) on the watch core, the
# environment of the program's window tests and their shell helpers. Wants $build, $watch_core and
# $source_dir; sets $work (a folder removed at the end), DISPLAY, and the build's programs $lumetta,
# $shot (screen_shot) and $diff_tool (shot_diff).
lumetta=$build/Lumetta/Contents/bin/lumetta
shot=$build/app/shell/screen_shot
diff_tool=$build/app/shell/shot_diff
work=$(mktemp -d)
display=:$((2000 + $$ % 30000))
taskset -c "$watch_core" Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LANG=C.UTF-8 LANGUAGE= LC_ALL= \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 XDG_DATA_HOME= XDG_CONFIG_HOME=
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
source "$source_dir/app/shell/testing/shell_test_lib.sh"
# fresh_home: a HOME of its own ($work/home) whose profile has the first-run tips seen (in place of
# the test library's, which empties all of $work).
fresh_home() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  HOME=$work/home guide_seen
}
# start_program CORES PROGRAM PHOTO: the program with the photo on its command line, HOME=$work/home,
# on the cores (pid in $pid, its output in $work/run.log); Return dismisses the no-network alert that
# comes up beside the main window. The main window's geometry in X, Y, WIDTH, HEIGHT.
start_program() {
  HOME=$work/home taskset -c "$1" "$2" "$3" > "$work/run.log" 2>&1 < /dev/null &
  pid=$!
  for _ in $(seq 100); do [ -n "$(windows '^Lumetta\+$')" ] && break; sleep 0.1; done
  for _ in $(seq 30); do [ "$(windows '^Lumetta\+$' | wc -l)" -ge 2 ] && break; sleep 0.1; done
  if [ "$(windows '^Lumetta\+$' | wc -l)" -ge 2 ]; then xdotool key Return; wait_windows '^Lumetta\+$' 1; fi
  eval "$(xdotool getwindowgeometry --shell "$(windows '^Lumetta\+$' | head -1)")"
}
# settle X Y W H: until the screen rectangle has stayed the same for 3 s (at most 60 s); wants
# $shot and $diff_tool (screen_shot, shot_diff).
settle() {
  local same=0
  "$shot" "$1" "$2" "$3" "$4" "$work/a.png" > /dev/null
  for _ in $(seq 240); do
    sleep 0.25
    "$shot" "$1" "$2" "$3" "$4" "$work/b.png" > /dev/null
    if [ "$("$diff_tool" "$work/a.png" "$work/b.png" 0 | awk '{print $2}')" = 0 ]; then
      same=$((same + 1))
      [ "$same" -ge 12 ] && return 0
    else
      same=0
      mv "$work/b.png" "$work/a.png"
    fi
  done
}
