#!/bin/sh
# Under its own X server: the viewer's comparison fails where it should. The nested panels at
# 1140x702 written without a reference give 0; against the main window's reference of the same
# size they give 1 with channels over the tolerance; against the 800x500 reference, 1 for the size.
# usage: viewer_compare_test.sh VIEWER TESTDATA OUT_DIR
set -u
viewer=$1 data=$2 out=$3/viewer_compare
shoot() {  # expected result, pattern, viewer options...
  want=$1 pattern=$2
  shift 2
  rm -f "$out.png"
  log=$(ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$viewer" --root "$data" --shot "$out.png" "$@" \
        panels_nested.xml 2>/dev/null)
  rc=$?
  echo "$log"
  if [ $rc -ne "$want" ] || [ ! -s "$out.png" ] || ! echo "$log" | grep -Eq "$pattern"; then
    echo "result $rc, wanted $want and /$pattern/"; exit 1
  fi
}
shoot 0 '^$'
shoot 1 'worst channel difference ([3-9]|[1-9][0-9]+), [1-9][0-9]* channels over 2' \
  --compare "$data/LE_MainFrame_1140x702.png" --tolerance 2
shoot 1 'not 1140x702' --compare "$data/panels_nested_800x500.png" --tolerance 2
echo ok
