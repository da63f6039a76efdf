#!/usr/bin/env bash
# The program as `cmake --install` lays it out, offered an update signed with a test key: fresh
# HOME, no network but the loopback (and a default route over it), Xvfb, xdotool.
#   update_install_test.sh <cmake> <build folder> <screen_shot> <update_service> <update_keys>
#                          <refs folder> <work folder>
# Neither the build folder nor the installed tree holds a secret key or a test program. The
# installed program downloads the package the loopback service offers (signed with a key pair
# this test makes in a temporary folder it removes), and Install refuses it with the refusal
# alert: the program carries no test key, and a build without a key refuses every package.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
source "$(dirname "$0")/update_test_lib.sh"
in_test_display "$0" "$@"
ip link set lo up 2>/dev/null || { echo "skipped: no loopback in the namespace"; exit 77; }
ip route add default dev lo 2>/dev/null || { echo "skipped: no default route in the namespace"; exit 77; }
cmake=$1 build=$(realpath "$2") shot=$(realpath "$3") service=$(realpath "$4") keys=$(realpath "$5")
refs=$(realpath "$6") work=$(realpath -m "$7")  # absolute: HOME lies in it
fresh_home
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1
check "cmake --install lays out the program" test -x "$prefix/Lumetta/Contents/bin/lumetta"
lumetta=$prefix/Lumetta/Contents/bin/lumetta
# A secret key: a file named so, or one holding a signing secret key (update_keys tells).
secrets() {
  find "$@" -path "$work" -prune -o -type f \( -name '*.secret' -o -name '*secret*key*' \) -print 2>/dev/null
  "$keys" find-secrets "$@" | grep -v "^$work/"
}
check "no secret key in the build folder ($(secrets "$build" | head -3 | tr '\n' ' '))" test -z "$(secrets "$build")"
check "no secret key in the installed tree ($(secrets "$prefix" | head -3 | tr '\n' ' '))" test -z "$(secrets "$prefix")"
check "no test program in the installed tree" test -z "$(find "$prefix" -name 'update_keys' -o -path '*update_test_program*')"
check "only the program in its folder" test "$(ls "$prefix/Lumetta/Contents/bin")" = lumetta

export LANG=C.UTF-8 LANGUAGE= LC_ALL= G_MESSAGES_DEBUG=all
keydir=$(mktemp -d)
trap 'rm -rf "$keydir"' EXIT
"$keys" keygen "$keydir/public" "$keydir/secret" || { echo "FAILED: no key pair"; exit 1; }
start_update_service "$keydir/secret"

xdotool mousemove 640 200
"$lumetta" > "$work/run.log" 2>&1 &
pid=$!
check "the main window" wait_windows "^Lumetta\+$" 1
main=$(windows "^Lumetta\+$" | head -1)
if a=$(alert); then xdotool key Escape; alert_closed; else check "an offer alert after start-up" false; fi
# Help › Check for Updates, the list, Download on its one row.
check_for_updates
check "the list window opens" wait_windows "$list_window" 1
sleep 0.5
w=$(windows "$list_window" | head -1)
geometry "$w"
xdotool mousemove $((X + 16 + 380 + 30)) $((Y + 16 + 60 + 38)) click 1
check "the download sheet shows" wait_windows "$check_window" 1
for _ in $(seq 100); do grep -q 'update download: 10 KB of 10 KB' "$work/run.log" && break; sleep 0.1; done
sleep 1
landed="$HOME/.local/share/Ovantis/Ovantis Lumetta+/Lumetta+ 2.0.1/lumetta-2.0.1.tar.gz"
check "the package lands" cmp -s "$landed" "$svc/package"
check "with the signature that verifies under the test key" test -s "$svc/package.sig"
sheet=$(windows "$check_window" | head -1)
geometry "$sheet"
xdotool mousemove $((X + WIDTH - 153)) $((Y + HEIGHT - 50)) click 1  # Install
refusal_alert "a package signed with a test key"
check "the package was not opened" test ! -e "$work/opened"
check "the program keeps running" kill -0 $pid
xdotool key Escape
wait_closed "$check_window"
xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
kill $pid 2>/dev/null
stop_update_service
exit $fail
