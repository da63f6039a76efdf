# Helpers of the makeup panel's Xvfb tests, after side_test_lib.sh; they want `shot`, `log`,
# `work`, `wx` and `wy` set.

# The edit view's photo area in the main window (the portrait fits its height).
photo_x=0 photo_y=47 photo_w=870 photo_h=494

click_at() {  # click_at DX DY: a click at that offset of the main window's content
  xdotool mousemove --sync $(at "$1" "$2") click 1
  sleep 0.3
}
edits() { grep -c "makeup panel: edit" "$log"; }
wait_count() {  # wait_count FILE TEXT N: until the text shows N times
  for _ in $(seq 300); do [ "$(grep -c "$2" "$1")" -ge "$3" ] && return 0; sleep 0.1; done
  return 1
}
# open_makeup_panel: the custom tab, then its "New makeup" button.
open_makeup_panel() {
  click_at 1069 67
  sleep 0.5
  click_at 1010 517
  check "the makeup panel starts from the plain photo" wait_log "$log" "makeup panel: plain photo"
  sleep 1
}
# settle_photo OUT [OTHER]: shoots the photo area until two shots in a row are alike (and, with
# OTHER, unlike that one), as OUT.
settle_photo() {
  local previous="$work/settle-a.png" current="$work/settle-b.png"
  "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$previous" > /dev/null
  for _ in $(seq 60); do
    sleep 0.5
    "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$current" "$previous" 0 > /dev/null
    local same=$?
    if [ $same = 0 ] && { [ -z "${2:-}" ] || ! "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h \
         "$work/settle-c.png" "$2" 0 > /dev/null; }; then
      mv "$current" "$1"
      return 0
    fi
    mv "$current" "$previous"
  done
  echo "FAILED: the photo did not settle for $1"
  fail=1
  mv "$previous" "$1"
}
