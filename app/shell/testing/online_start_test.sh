#!/usr/bin/env bash
# What a fresh start sends, in a network namespace of its own whose only network is the loopback
# (with a default route over it, so the network counts as reachable), Xvfb, xdotool, strace.
#   online_start_test.sh <lumetta> <update_service> <work folder>
# A loopback HTTPS service stands in for the update and the usage-tracking hosts and keeps every
# request whole; strace records every connection the program tries. A new user who does nothing:
# the start-up update check (on by default) asks twice, each request without any identifier of
# the machine (no hardware address of this machine or its namespace, an empty "mac" element),
# and no usage upload (off until the user turns it on). Cancel on the offer's alert turns the
# start-up check off: the next start sends nothing at all. No connection goes anywhere but the
# loopback service.
set -u
# The machine's hardware addresses, read before the namespace hides its interfaces.
if [ -z "${LUMETTA_IN_NAMESPACE:-}" ]; then
  export LUMETTA_MACHINE_ADDRESSES=$(cat /sys/class/net/*/address 2>/dev/null | sort -u | tr '\n' ' ')
fi
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
ip link set lo up 2>/dev/null || { echo "skipped: no loopback in the namespace"; exit 77; }
ip route add default dev lo 2>/dev/null || { echo "skipped: no default route in the namespace"; exit 77; }
command -v strace > /dev/null || { echo "skipped: no strace"; exit 77; }
lumetta=$(realpath "$1") service=$(realpath "$2") work=$(realpath -m "$3")  # absolute: HOME lies in it
fresh_home
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
svc=$work/service
mkdir -p "$svc"
echo valid > "$svc/mode"
: > "$svc/package"
"$service" "$svc" > "$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$svc/port" ] && break; sleep 0.1; done
port=$(cat "$svc/port")
mkdir -p "$HOME/.config/Ovantis Lumetta+"
printf '[Update]\nCAFile=%s\n' "$svc/ca.pem" > "$HOME/.config/Ovantis Lumetta+/update.conf"
addresses="$LUMETTA_MACHINE_ADDRESSES $(cat /sys/class/net/*/address 2>/dev/null | tr '\n' ' ')"

requests() { cat "$svc"/request-*.txt 2>/dev/null; }
request_count() { ls "$svc"/request-*.txt 2>/dev/null | wc -l; }
# Internet connections the program tried (strace lines), other than to the loopback service.
elsewhere() { grep -h 'connect(' "$1".* 2>/dev/null | grep -E 'AF_INET6?' | grep -v "sin_port=htons($port), sin_addr=inet_addr(\"127.0.0.1\")"; }
run() {  # run LOG TRACE: the program under strace until its main window shows
  strace -f -qq -e trace=connect -o "$2" -ff "$lumetta" > "$1" 2>&1 &
  pid=$!
  check "the main window" wait_windows "^Lumetta\+$" 1
  main=$(windows "^Lumetta\+$" | head -1)
}
quit() {
  xdotool key ctrl+q
  wait_exit $pid || kill $pid 2>/dev/null
  wait $pid 2>/dev/null
}
alert() {
  for _ in $(seq 150); do
    for w in $(windows "^Lumetta\+$"); do [ "$w" != "$main" ] && echo "$w" && return 0; done
    sleep 0.1
  done
  return 1
}

# The first start of a new user, who does nothing but answer the offer's alert with Cancel.
xdotool mousemove 640 200
run "$work/run1.log" "$work/connects1"
if a=$(alert); then
  check "the start-up check answered with its offer alert" true
  xdotool key Escape
else
  check "an offer alert after start-up" false
fi
sleep 3
quit
check "the start-up check asked twice, nothing else was sent" \
  test "$(sort "$svc/requests" 2>/dev/null | tr '\n' ' ')" = \
       "POST /request.aspx?method=application.checkupdate POST /request.aspx?method=application.checkupgrade "
check "each request carries an empty mac element" test "$(grep -c '<mac></mac>' "$svc"/check-*.txt | grep -c ':1$')" -eq 2
for a in $addresses; do
  [ -n "$a" ] || continue
  check "no request holds the hardware address $a" bash -c "! grep -qi '$a' '$svc'/request-*.txt"
done
check "no request holds anything shaped like a hardware address" \
  bash -c "! grep -qiE '([0-9a-f]{2}:){5}[0-9a-f]{2}' '$svc'/request-*.txt"
check "no usage upload before consent" bash -c "! grep -v 'request.aspx' '$svc/requests'"
check "the program connected to nothing else ($(elsewhere "$work/connects1" | head -2))" \
  test -z "$(elsewhere "$work/connects1")"
check "and it did reach the service" grep -q "htons($port)" $(ls "$work"/connects1.* )

# Cancel turned the start-up check off: the second start sends nothing.
before=$(request_count)
run "$work/run2.log" "$work/connects2"
sleep 4
check "no alert on the second start" test "$(windows "^Lumetta\+$" | wc -l)" -eq 1
quit
check "the second start sent no request" test "$(request_count)" -eq "$before"
check "nor tried any connection ($(elsewhere "$work/connects2" | head -2))" \
  bash -c "! grep -h 'connect(' '$work'/connects2.* | grep -qE 'AF_INET6?'"
touch "$svc/stop"
wait_exit $service_pid
kill $service_pid 2>/dev/null
exit $fail
