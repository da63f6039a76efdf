# What both update tests share: the loopback update service offering a package signed with the
# given secret key, the program's settings pointing at its certificate, the desktop's handler of
# the package's types that notes what it opens ($work/opened), and the window helpers.
#   start_update_service SECRET_KEY: sets svc and service_pid
start_update_service() {
  svc=$work/service
  mkdir -p "$svc"
  head -c 10000 /dev/urandom > "$svc/package"
  "$keys" sign "$1" "$svc/package" "$svc/package.sig"
  echo valid > "$svc/mode"
  "$service" "$svc" > "$work/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$svc/port" ] && break; sleep 0.1; done
  mkdir -p "$HOME/.config/Ovantis Lumetta+"
  printf '[Update]\nCAFile=%s\n' "$svc/ca.pem" > "$HOME/.config/Ovantis Lumetta+/update.conf"
  cat > "$work/record_open" <<REC
#!/bin/sh
echo "\$1" >> "$work/opened"
REC
  chmod +x "$work/record_open"
  mkdir -p "$HOME/.local/share/applications"
  cat > "$HOME/.local/share/applications/record-open.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record
Exec=$work/record_open %f
MimeType=application/x-compressed-tar;application/gzip;application/x-gzip;application/octet-stream;
DESKTOP
  {
    echo "[Default Applications]"
    for t in application/x-compressed-tar application/gzip application/x-gzip application/octet-stream; do
      echo "$t=record-open.desktop"
    done
  } > "$HOME/.config/mimeapps.list"
}
stop_update_service() {
  touch "$svc/stop"
  wait_exit $service_pid
  kill $service_pid 2>/dev/null
}
wait_closed() { for _ in $(seq 100); do [ "$(windows "$1" | wc -l)" -eq 0 ] && return 0; sleep 0.1; done; return 1; }
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
alert() {  # the alert's window id, once it shows
  for _ in $(seq 150); do
    for w in $(windows "^Lumetta\+$"); do [ "$w" != "$main" ] && echo "$w" && return 0; done
    sleep 0.1
  done
  return 1
}
alert_closed() { for _ in $(seq 50); do [ "$(windows "^Lumetta\+$" | wc -l)" -eq 1 ] && return 0; sleep 0.1; done; return 1; }
check_window="^Software Update$" list_window="^Software Update List$"
check_for_updates() {  # Help menu, the fifth item shown
  xdotool key F10 && sleep 0.3 && xdotool key Left && sleep 0.3 && xdotool key Down Down Down Down Down && sleep 0.2 &&
    xdotool key Return
}
refusal_alert() {  # refusal_alert WHAT: the refusal alert shows as its reference and Return closes it
  if a=$(alert); then
    sleep 0.5
    geometry "$a"
    check "the refusal alert" compare update_refused "$X" "$Y" "$WIDTH" "$HEIGHT"
    xdotool key Return
    alert_closed
  else
    check "a refusal alert for $1" false
  fi
}
