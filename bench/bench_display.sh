# Sourced by the window benchmarks: an Xvfb of their own (1280 x 800) on the watch core, the
# environment of the program's window tests and their shell helpers. Wants $watch_core and
# $source_dir; sets $work (a folder removed at the end) and DISPLAY.
work=$(mktemp -d)
display=:$((2000 + $$ % 30000))
taskset -c "$watch_core" Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LANG=C.UTF-8 LANGUAGE= LC_ALL= \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 XDG_DATA_HOME= XDG_CONFIG_HOME=
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
source "$source_dir/app/shell/testing/shell_test_lib.sh"
