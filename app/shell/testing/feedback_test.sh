#!/usr/bin/env bash
# Feedback as a new user sends it: fresh HOME, no network but the loopback, Xvfb, xdotool.
#   feedback_test.sh <lumetta> <screen_shot> <feedback_service> <refs folder> <work folder> <version>
# Help › Send Feedback, a message and an address typed, Send: the loopback HTTPS service
# receives the envelope of refs/feedback_envelope.xml with a valid signature; its reply sent one
# byte at a time brings the thanks (reference picture) and the dialog closes. A reply with one
# digit changed brings the error (reference picture) and the dialog stays with its texts; so do a
# signed reply under the status 500 or 404, a reply cut inside its document and a signed reply
# whose own code is an error; Escape
# with the texts typed closes it and sends nothing; with the service down the error shows and no
# thanks. The deployment's settings are test values.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
ip link set lo up 2>/dev/null || { echo "skipped: no loopback in the namespace"; exit 77; }
lumetta=$(realpath "$1") shot=$(realpath "$2") service=$(realpath "$3") refs=$(realpath "$4") work=$5 version=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
secret=C0011816831B9D9489A77640B672905C
svc=$work/service
mkdir -p "$svc"
echo "$version" > "$svc/version"
echo pieces > "$svc/mode"
"$service" "$svc" "$secret" "$refs/feedback_envelope.xml" > "$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$svc/port" ] && break; sleep 0.1; done
port=$(cat "$svc/port")
settings() {  # settings PORT: the deployment's feedback settings
  mkdir -p "$HOME/.config/Ovantis Lumetta+"
  cat > "$HOME/.config/Ovantis Lumetta+/feedback.conf" <<CONF
[Feedback]
AppKey=4E995B294BE8D4A0
AppSecret=$secret
ServiceURL=https://127.0.0.1:$1/userservice/WebService.asmx
NamespaceURL=https://service.test/UserService/
CAFile=$svc/ca.pem
CONF
}
settings "$port"

xdotool mousemove 640 200
start_lumetta "$lumetta" "$work/run.log" "Lumetta+"
sleep 0.5
title="Send Feedback"
open_feedback() {  # Help menu, second item
  xdotool key F10 && sleep 0.3 && xdotool key Left && sleep 0.3 && xdotool key Down Down && sleep 0.2 &&
    xdotool key Return && wait_windows "$title" 1 && sleep 0.5
}
wait_closed() { for _ in $(seq 50); do [ "$(windows "$1" | wc -l)" -eq 0 ] && return 0; sleep 0.1; done; return 1; }
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
alert() {  # the alert's window id, once it shows
  for _ in $(seq 150); do
    for w in $(windows "Lumetta+"); do [ "$w" != "$main" ] && echo "$w" && return 0; done
    sleep 0.1
  done
  return 1
}
type_feedback() {  # opens the dialog and types the message and the address
  open_feedback || return 1
  geometry "$(windows "$title" | head -1)"
  dlg_x=$X dlg_y=$Y dlg_w=$WIDTH dlg_h=$HEIGHT
  xdotool type --delay 20 "The retouching works well & fast"
  xdotool mousemove $((dlg_x + 220)) $((dlg_y + 245)) click 1
  sleep 0.3
  xdotool type --delay 20 "tester@example.org"
  sleep 0.3
  # The whole dialog for a look; the fields' carets blink, so the buttons' row is compared.
  "$shot" "$dlg_x" "$dlg_y" 440 322 "$work/feedback_dialog.png"
  check "the dialog's buttons" compare feedback_buttons $((dlg_x + 200)) $((dlg_y + 270)) 240 40
}
send_feedback() {  # ... and clicks Send
  type_feedback || return 1
  xdotool mousemove $((dlg_x + 376)) $((dlg_y + 290)) click 1
}

geometry "$main"
main_x=$X main_y=$Y main_w=$WIDTH main_h=$HEIGHT
check "the feedback dialog opens from the Help menu" send_feedback
check "the dialog is 440 x 322, centred on the main window (got $dlg_x,$dlg_y ${dlg_w}x$dlg_h)" \
  test "$dlg_x $dlg_y $dlg_w $dlg_h" = "$((main_x + (main_w - 440) / 2)) $((main_y + (main_h - 322) / 2)) 440 322"
if a=$(alert); then
  sleep 0.5
  geometry "$a"
  check "the thanks alert" compare feedback_thanks "$X" "$Y" "$WIDTH" "$HEIGHT"
else
  check "an alert after Send" false
fi
check "the service got one request" test -f "$svc/request-1.xml" -a ! -f "$svc/request-2.xml"
check "its body is the golden envelope with a valid signature ($(sed -n 1p "$svc/verdicts" 2>/dev/null))" \
  test "$(sed -n 1p "$svc/verdicts" 2>/dev/null)" = match
check "the dialog closed before the thanks" test "$(windows "$title" | wc -l)" -eq 0
xdotool key Return
check "Return dismisses the thanks" wait_windows "Lumetta+" 1

# One digit of the reply changed after signing: the error, the dialog stays.
echo changed > "$svc/mode"
check "the dialog opens again" send_feedback
if a=$(alert); then
  sleep 0.5
  geometry "$a"
  check "the error alert for a changed reply" compare feedback_error "$X" "$Y" "$WIDTH" "$HEIGHT"
else
  check "an alert after Send" false
fi
check "the service got the second request" test -f "$svc/request-2.xml"
check "the dialog stays open" test "$(windows "$title" | wc -l)" -eq 1
xdotool key Return
sleep 0.5
xdotool key Escape
check "Escape closes the dialog" wait_closed "$title"
# Answers that are no acceptance: each the error alert, the dialog stays, no thanks.
n=2
for mode in 500 404 cut refused; do
  echo "$mode" > "$svc/mode"
  check "the dialog opens ($mode)" send_feedback
  if a=$(alert); then
    sleep 0.5
    geometry "$a"
    check "the error alert for the answer $mode" compare feedback_error "$X" "$Y" "$WIDTH" "$HEIGHT"
  else
    check "an alert after Send ($mode)" false
  fi
  n=$((n + 1))
  check "the service got request $n" test -f "$svc/request-$n.xml"
  check "the dialog stays open after $mode" test "$(windows "$title" | wc -l)" -eq 1
  xdotool key Return
  sleep 0.5
  xdotool key Escape
  check "Escape closes the dialog" wait_closed "$title"
done
echo pieces > "$svc/mode"
check "the dialog opens and takes the texts" type_feedback
xdotool key Escape
check "Escape with the texts typed closes the dialog" wait_closed "$title"
sleep 1
check "Escape sent nothing" test ! -f "$svc/request-$((n + 1)).xml"

# The service down.
touch "$svc/stop"
wait_exit $service_pid
check "the service stopped" wait_exit $service_pid
check "the dialog opens with the service down" send_feedback
if a=$(alert); then
  sleep 0.5
  geometry "$a"
  check "the error alert with the service down" compare feedback_error "$X" "$Y" "$WIDTH" "$HEIGHT"
else
  check "an alert after Send with the service down" false
fi
check "no further request" test ! -f "$svc/request-$((n + 1)).xml"
check "the dialog stays open with the service down" test "$(windows "$title" | wc -l)" -eq 1
xdotool key Return
sleep 0.5
xdotool key Escape
wait_closed "$title"
check "the secret is in no log" bash -c "! grep -rq '$secret' '$work/run.log' '$HOME' --exclude=feedback.conf"

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
kill $pid 2>/dev/null
kill $service_pid 2>/dev/null
exit $fail
