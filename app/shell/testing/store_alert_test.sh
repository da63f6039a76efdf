#!/usr/bin/env bash
# A damaged photo database as a user meets it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   store_alert_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos> <work folder>
# The database holds 20 photos with faces, thumbnails, skin masks and spot lists and is cut to
# half its pages. A photo dropped on the main window makes the program read it: one critical
# alert tells what was kept and where the damaged file lies (its upper part against the
# reference), Return closes it, and no second one follows; the damaged file is beside the fresh
# one, which is whole.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
# The alert names the set-aside path, so its width follows HOME: a home of one width everywhere
# (digits are all as wide; random letters are not).
export HOME=/tmp/lumetta-store-alert.$(printf '%08d' $$)
rm -rf "$HOME" && mkdir -p "$HOME"
trap 'rm -rf "$HOME"' EXIT
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
command -v sqlite3 >/dev/null || { echo "skipped: no sqlite3 shell to make the database with"; exit 77; }
db_dir="$HOME/.local/share/Ovantis/Ovantis Lumetta+/LumettaDB"
db=$db_dir/LumettaPlus.db
mkdir -p "$db_dir"
cp "$(dirname "$lumetta")/../Resources/LumettaPlus.db" "$db"
sqlite3 "$db" "
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
INSERT INTO tblFile (FilePath, FileSize, FrameWidth, FrameHeight, ModifyTime, ExistShootingTime, ShootingTime, FaceDetectStatus)
  SELECT '/photos/p' || i || '.jpg', 1000 + i, 4000, 3000, '1-2', 0, '0-0', 3 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
INSERT INTO tblFaceInfoSet (FilePath, dwLeft, dwRight, dwTop, dwBottom, dwFaceSmile, dwFaceDir, dwFaceRollDir, dwUserSelected, dwUserReserved0, dwUserReserved1)
  SELECT '/photos/p' || (i / 3) || '.jpg', 10, 210, 10, 220, 1, 1, 0, 1, 0, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5699)
INSERT INTO tblFeaturePoint (PointX, PointY, FilePath) SELECT 20 + i % 95, 30 + i % 95, '/photos/p' || (i / 285) || '.jpg' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
INSERT INTO tblFaceThumbID (FaceThumbID, FilePath) SELECT printf('%032X', i), '/photos/p' || (i / 3) || '.jpg' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
INSERT INTO tblFaceThumb (FaceKey, Imagewidth, ImageHeight, ThumbDataSize, ThumbData) SELECT printf('%032X', i), 48, 32, 4648, hex(randomblob(2400)) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
INSERT INTO tblSkinMask (FilePath, Imagewidth, ImageHeight, ThumbDataSize, ThumbData) SELECT '/photos/p' || i || '.jpg', 61, 47, 3048, hex(randomblob(2000)) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
INSERT INTO tblSpotParam (FilePath, ExistSpotParam, SpotParam) SELECT '/photos/p' || i || '.jpg', 10, hex(randomblob(3000)) FROM n;"
pages=$(( $(stat -c %s "$db") / 4096 ))
truncate -s $(( pages / 2 * 4096 )) "$db"
files=$work/files
mkdir -p "$files"
cp "$photos/grace_hopper.jpg" "$files/"

log=$work/run.log
start_lumetta "$lumetta" "$log" "Lumetta+"
# The alert has the application's title, as the main window has (a drop also brings a 1 x 1
# window of that name).
alert_window() {
  local w
  for w in $(windows "Lumetta+"); do
    [ "$w" = "$main" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 1 ] && { echo "$w"; return 0; }
  done
  return 1
}
alerts() { local n=0 w; for w in $(windows "Lumetta+"); do [ "$w" != "$main" ] && eval "$(xdotool getwindowgeometry --shell "$w")" && [ "$WIDTH" -gt 1 ] && n=$((n + 1)); done; echo $n; }
wait_alerts() { for _ in $(seq 300); do [ "$(alerts)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
drop_files "$source_tool" "$files/grace_hopper.jpg"
check "the drag source saw the drop" bash -c "for _ in \$(seq 50); do grep -q dropped '$work/source.log' && exit 0; sleep 0.1; done; exit 1"
check "one alert over the main window" wait_alerts 1
sleep 1
alert=$(alert_window)
eval "$(xdotool getwindowgeometry --shell "${alert:-0}")"
"$shot" 0 0 1280 900 "$work/screen.png"
# The message and the line of what was kept, above the set-aside file's name (which holds the time).
check "the alert's message and what was kept" compare damage_alert "$X" "$Y" "$WIDTH" 72
check "the log names the damage once" test "$(grep -c 'photo database .* damaged' "$log")" = 1
xdotool key Return
check "Return closes the alert" wait_alerts 0
sleep 2
check "no second alert" test "$(alerts)" = 0
aside=$(ls "$db_dir" | grep -c '^LumettaPlus.db.damaged-')
check "the damaged file is set aside ($aside)" test "$aside" = 1
check "the fresh file is whole" test "$(sqlite3 "$db" 'PRAGMA integrity_check')" = ok
check "the fresh file kept the 20 photos" test "$(sqlite3 "$db" "SELECT count(*) FROM tblFile WHERE FilePath LIKE '/photos/p%'")" = 20

kill "$source_pid" 2>/dev/null
xdotool key ctrl+q
check "the program ends" wait_exit "$pid"
exit $fail
