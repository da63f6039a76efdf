#!/bin/sh
# Re-trains the face detector's built-in tables from the committed label store and the gathered
# photos, and with --install puts them in place of app/engines/detection/models.
#
#   tools/train/retrain_detector.sh SOURCES OUT [--install]
#
# SOURCES is the folder the store's photo paths are relative to (see tools/facedata/README.md);
# OUT receives the tables and one log per slot. Run from the repository's top folder after
# building fd_train in build-rel (BUILD=... for another build folder). THREADS=2 (the default)
# trains on two cores, at most 6; the mined negatives depend on how the threads share the
# photos, so a re-run gives tables of the same quality, not the same bytes.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 SOURCES OUT [--install]" >&2; exit 2; }
SOURCES=$1
OUT=$2
BUILD=${BUILD:-build-rel}
THREADS=${THREADS:-2}
# The built-in set's slots; the trainer knows every other slot's pose too
# (VIEWS="0 11 3 14 1 12 5 7 9" VERIFIERS="6 9 7 2 0 4" for all of them).
VIEWS=${VIEWS:-"0 1 3 9"}
VERIFIERS=${VERIFIERS:-"6 7 4 9"}
TRAIN="$BUILD/tools/train/fd_train"
MODELS=app/engines/detection/models
mkdir -p "$OUT"
# Slots left out keep the placeholder, which rejects every window.
for f in "$MODELS"/*.bin; do
  [ -f "$OUT/$(basename "$f")" ] || cp "$f" "$OUT/"
done
for slot in $VIEWS; do
  case $slot in
    0)  # 14 stages, then 6 more with half of each stage's negatives from quarter-turned faces
      "$TRAIN" view --slot 0 --stages 14 --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/view_0.log"
      "$TRAIN" view --slot 0 --stages 20 --resume "$OUT/view_00.bin" --turned-share 0.5 --turned-faces 5000 \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_0.log"
      # three more of up to 200 learners, also on small crops enlarged as small photos are (faces and, away from their
      # face, negatives) and every other masked face photo
      "$TRAIN" view --slot 0 --stages 23 --resume "$OUT/view_00.bin" --keep 20 --positives 2 --upscaled-positives 4000 \
        --masked-crops 3000 --masked-every 2 --hit 0.997 --max-weak 200 --seed 131 \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_0.log"
      # three more, mined also on the store's added face-free photos (stone, bark, foliage, buildings; the installed
      # table's run had all but scratch's) and on the whole face photos upright and turned a quarter, with the faces
      # turned 14 degrees either way among the positives
      "$TRAIN" view --slot 0 --stages 26 --resume "$OUT/view_00.bin" --positives 2 --upscaled-positives 4000 \
        --masked-crops 3000 --masked-every 2 --face-photo-turns 0,90,-90 --positive-rolls 14,-14 --hit 0.997 --max-weak 200 \
        --seed 151 --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_0.log" ;;
    1)  # turned view: 16 stages of up to 100 learners (4 windows a face, 6,000 negatives a stage), then mined on every
      # masked face photo, the whole face photos upright and turned a quarter and face crops of every pose away from
      # their face until fewer than 50 windows pass (3,000 crops, then all of them), then one stage on the program's YUYV
      CROPS="--positives 4 --masked-every 1 --face-photo-turns 0,90,-90 --max-weak 100"
      "$TRAIN" view --slot 1 --stages 16 --positives 4 --negatives 6000 --max-weak 100 --out "$OUT" --sources "$SOURCES" \
        --threads "$THREADS" > "$OUT/view_1.log"
      "$TRAIN" view --slot 1 $CROPS --masked-crops 3000 --stages 26 --seed 301 --resume "$OUT/view_01.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_1.log"
      "$TRAIN" view --slot 1 $CROPS --masked-crops 8000 --stages 30 --seed 901 --resume "$OUT/view_01.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_1.log"
      # (the installed table stopped at 24 and 26 stages there, and has 27)
      "$TRAIN" view --slot 1 $CROPS --masked-crops 8000 --yuyv 1 --stages 27 --seed 1001 --resume "$OUT/view_01.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_1.log" ;;
    3|14)  # leaning views: upright faces and faces leaning the other way are negatives too; 16 stages,
      # then 6 with larger stages, 8 with faces at +-60 and +-120 degrees too and the training split's whole face photos upright
      # and turned a quarter (windows off their faces), then at a per-stage hit rate of 0.98 up to 37 (where fewer than 50
      # training windows passed), 3 more with small face crops enlarged as small photos are, then the scores halved so
      # that an upright face's frontal hits outscore the leaning view's
      ROLL="--positives 1 --turned-rolls 0,30,90,-90 --turned-faces 2500 --hit 0.995"
      MORE="--positives 1 --turned-rolls 0,30,60,-60,90,-90,120,-120 --face-photo-turns 0,90,-90 --max-weak 100"
      N=$(printf %02d "$slot")
      "$TRAIN" view --slot "$slot" $ROLL --turned-share 0.5 --stages 16 --max-weak 80 --out "$OUT" --sources "$SOURCES" \
        --threads "$THREADS" > "$OUT/view_$slot.log"
      "$TRAIN" view --slot "$slot" $ROLL --turned-share 0.6 --stages 22 --max-weak 100 --resume "$OUT/view_$N.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_$slot.log"
      "$TRAIN" view --slot "$slot" $MORE --turned-faces 1700 --turned-share 0.6 --hit 0.995 --stages 30 --seed 71 \
        --resume "$OUT/view_$N.bin" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_$slot.log"
      "$TRAIN" view --slot "$slot" $MORE --turned-faces 3000 --turned-share 0.7 --hit 0.98 --stages 37 --seed 89 \
        --resume "$OUT/view_$N.bin" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_$slot.log"
      "$TRAIN" view --slot "$slot" $MORE --turned-faces 3000 --turned-share 0.7 --hit 0.98 --stages 40 --upscaled-faces 4500 \
        --seed 101 --resume "$OUT/view_$N.bin" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_$slot.log"
      "$TRAIN" view --slot "$slot" --scale-scores 0.5 --resume "$OUT/view_$N.bin" --out "$OUT" >> "$OUT/view_$slot.log" ;;
    9)  # profile view (and 10 its mirror): faces of |yaw| 20 or more (173 training faces with the mirrored ones, 6
      # windows a face); 4 stages, then at a per-stage hit rate of 0.94 (which gives up the hardest of the 16 validation
      # faces once and keeps the rest) up to 16, then mined on every masked face photo, the whole face photos upright and
      # turned a quarter and face crops of every pose away from their face until fewer than 50 windows pass (19, then 21)
      PROF="--least-yaw 20 --positives 6 --max-weak 100"
      CROPS="$PROF --masked-every 1 --face-photo-turns 0,90,-90 --hit 0.94"
      "$TRAIN" view --slot 9 $PROF --stages 4 --negatives 6000 --seed 9 --out "$OUT" --sources "$SOURCES" \
        --threads "$THREADS" > "$OUT/view_9.log"
      "$TRAIN" view --slot 9 $PROF --stages 16 --negatives 6000 --hit 0.94 --seed 19 --resume "$OUT/view_09.bin" --out "$OUT" \
        --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_9.log"
      "$TRAIN" view --slot 9 $CROPS --masked-crops 3000 --stages 22 --seed 309 --resume "$OUT/view_09.bin" --out "$OUT" \
        --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_9.log"
      "$TRAIN" view --slot 9 $CROPS --masked-crops 8000 --stages 24 --seed 909 --resume "$OUT/view_09.bin" --out "$OUT" \
        --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_9.log" ;;
    5)  # turned and leaning view (nose to the photo's left, top to its right; 6 its mirror): the turned view's 4 windows a
      # face and 6,000 negatives a stage with the leaning views' upright faces and faces leaning the other way as negatives,
      # 16 stages; then 8 mined on every masked training face, the whole face photos upright and turned a quarter, 3,000
      # face crops of every pose away from their face and faces at +-60, +-90 and +-120 degrees too; then up to 4 on 8,000
      # crops (both stop once fewer than 50 windows pass: the trained table did at 22 and 23 stages)
      ROLL5="--positives 4 --negatives 6000 --max-weak 100 --turned-rolls 0,-30,90,-90 --turned-faces 2500 --hit 0.995"
      MORE5="--positives 4 --masked-every 1 --face-photo-turns 0,90,-90 --max-weak 100 --turned-rolls 0,-30,60,-60,90,-90,120,-120"
      "$TRAIN" view --slot 5 $ROLL5 --turned-share 0.5 --stages 16 --out "$OUT" --sources "$SOURCES" --threads "$THREADS" \
        > "$OUT/view_5.log"
      "$TRAIN" view --slot 5 $MORE5 --masked-crops 3000 --turned-faces 1700 --turned-share 0.6 --hit 0.995 --stages 24 --seed 501 \
        --resume "$OUT/view_05.bin" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_5.log"
      "$TRAIN" view --slot 5 $MORE5 --masked-crops 8000 --turned-faces 1700 --turned-share 0.6 --hit 0.995 --stages 28 --seed 901 \
        --resume "$OUT/view_05.bin" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_5.log" ;;
    7)  # turned and leaning view (nose to the photo's left, top leaning 30 degrees left, code 5; 8 its mirror): 16 stages
      # of up to 100 learners (4 windows a face, 6,000 negatives a stage, half of them from upright faces, faces leaning the
      # other way and quarter-turned faces, every window), then mined on every masked face photo, the whole face photos
      # upright and turned a quarter, faces at +-60 and +-120 degrees too and face crops of every pose away from their face
      # (3,000 crops, then all of them), then with small crops enlarged as small photos are, every window; each run stopped
      # where fewer than 50 windows passed (22 and 23 stages; the last, at 25, stopped by hand after a stage had rejected every
      # mined window); then the scores halved, so that an upright face's frontal hits outscore this view's
      T7="--positives 4 --negatives 6000 --max-weak 100"
      MORE7="$T7 --masked-every 1 --face-photo-turns 0,90,-90 --turned-rolls 0,30,60,-60,90,-90,120,-120 --turned-faces 1700 --turned-share 0.5"
      "$TRAIN" view --slot 7 $T7 --turned-rolls 0,30,90,-90 --turned-faces 2500 --turned-share 0.5 --hit 0.995 --stages 16 \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/view_7.log"
      "$TRAIN" view --slot 7 $MORE7 --masked-crops 3000 --stages 26 --seed 301 --resume "$OUT/view_07.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_7.log"
      "$TRAIN" view --slot 7 $MORE7 --masked-crops 8000 --stages 30 --seed 901 --resume "$OUT/view_07.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_7.log"
      "$TRAIN" view --slot 7 $MORE7 --masked-crops 8000 --upscaled-faces 4500 --stages 27 --seed 101 --resume "$OUT/view_07.bin" \
        --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/view_7.log"
      "$TRAIN" view --slot 7 --scale-scores 0.5 --resume "$OUT/view_07.bin" --out "$OUT" >> "$OUT/view_7.log" ;;
    *)
      "$TRAIN" view --slot "$slot" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/view_$slot.log" ;;
  esac
done
for slot in $VERIFIERS; do
  case $slot in
    2)  # the turned and leaning view's (5) verifier, and 3 its mirror: verifier 7's recipe, also on the view's hits on
      # upright faces and faces leaning the other way; 20 stages, 6 with more hits a photo and at 0.998, 4 on the program's YUYV
      MINE2="--positives 3 --masked-every 1 --masked-crops 3000 --part-patches 3 --view-stages 16 --max-weak 100 --both-pictures 1"
      MINE2="$MINE2 --turned-rolls 0,-30,90,-90 --turned-faces 1200"
      "$TRAIN" verifier --slot 2 $MINE2 --hits-per-photo 400 --scene-hits 80 --scale-offsets 2 --stages 20 --seed 201 \
        --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/verifier_2.log"
      "$TRAIN" verifier --slot 2 $MINE2 --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 26 --seed 203 \
        --resume "$OUT/verifier_02.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_2.log"
      "$TRAIN" verifier --slot 2 $MINE2 --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 30 --seed 303 \
        --yuyv 1 --resume "$OUT/verifier_02.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" \
        >> "$OUT/verifier_2.log" ;;
    9)  # the leaning view's (3) verifier, and 10 its mirror: from its first stage on, its view's hits (of its first 16
      # stages and of the whole view) on face-free pictures, whole face photos, upright, leaning-the-other-way and
      # quarter-turned faces, masked face photos, face crops of every pose and enlarged crops; patches around face parts
      # and around enlarged upright faces (every window a negative); face windows of both picture conversions. The
      # installed table is this 30-stage run stopped after its 10th stage (about 62 minutes on 2 threads, 24 of them
      # loading), its thresholds from stage 3 on then raised by 60000.
      "$TRAIN" verifier --slot 9 --stages 10 --positives 1 --both-pictures 1 --yuyv 1 --masked-every 2 --masked-hits 6 \
        --part-patches 3 --upscaled-faces 4500 --masked-crops 3000 --upright-faces 4000 --upright-patches 4 --full-view-hits 40 \
        --turned-rolls 0,30,90,-90 --turned-faces 1200 --turned-hits 15 --hits-per-photo 400 --scene-hits 80 --view-stages 16 \
        --scale-offsets 2 --max-weak 200 --hit 0.995 --seed 911 --views "$OUT" --out "$OUT" --sources "$SOURCES" \
        --threads "$THREADS" > "$OUT/verifier_9.log"
      "$TRAIN" verifier --slot 9 --resume "$OUT/verifier_09.bin" --tighten 60000 --out "$OUT" >> "$OUT/verifier_9.log" ;;
    7)
      # the turned view's verifier, re-trained: 20 stages also on the view's hits on face crops of every pose away from
      # their face, 6 more with more hits a photo, then 4 on the program's YUYV
      MINE="--positives 3 --masked-every 1 --masked-crops 3000 --part-patches 3 --view-stages 16 --max-weak 100 --both-pictures 1"
      "$TRAIN" verifier --slot 7 $MINE --hits-per-photo 400 --scene-hits 80 --scale-offsets 2 --stages 20 --seed 701 \
        --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/verifier_7.log"
      "$TRAIN" verifier --slot 7 $MINE --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 26 --seed 903 \
        --resume "$OUT/verifier_07.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_7.log"
      "$TRAIN" verifier --slot 7 $MINE --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 30 --seed 1003 \
        --yuyv 1 --resume "$OUT/verifier_07.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_7.log" ;;
    4)  # the profile view's (9) verifier, and 5 its mirror (the driver scans it at one scale, which alone it is trained
      # at): 20 stages on the view's hits of its first 16 stages on face-free pictures, whole face photos and face crops of
      # every pose away from their face, and face parts; 6 more with more hits a photo at 0.998
      MINE="--least-yaw 20 --positives 3 --validation 3 --masked-every 1 --masked-crops 3000 --part-patches 3 --view-stages 16"
      MINE="$MINE --max-weak 100 --both-pictures 1"
      "$TRAIN" verifier --slot 4 $MINE --hits-per-photo 400 --scene-hits 80 --scale-offsets 2 --stages 20 --seed 401 \
        --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/verifier_4.log"
      "$TRAIN" verifier --slot 4 $MINE --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 26 --seed 403 \
        --resume "$OUT/verifier_04.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_4.log" ;;
    0)  # the turned and leaning view's (7) verifier, and 1 its mirror: verifier 7's recipe (its view's hits on face-free
      # pictures, on the whole face photos and face crops of every pose away from their face, face parts; 20 stages, 6 with
      # more hits a photo at 0.998, then the program's YUYV), also on its early hits on upright faces, faces leaning the
      # other way and quarter-turned faces, on masked face photos and on small crops enlarged as small photos are
      MINE0="--positives 3 --masked-every 1 --masked-crops 3000 --part-patches 3 --view-stages 16 --max-weak 100 --both-pictures 1"
      MINE0="$MINE0 --turned-rolls 0,30,90,-90 --turned-faces 1200 --turned-hits 15 --upscaled-faces 3000 --masked-hits 6"
      "$TRAIN" verifier --slot 0 $MINE0 --hits-per-photo 400 --scene-hits 80 --scale-offsets 2 --stages 20 --seed 701 \
        --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/verifier_0.log"
      "$TRAIN" verifier --slot 0 $MINE0 --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 26 --seed 903 \
        --resume "$OUT/verifier_00.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_0.log"
      "$TRAIN" verifier --slot 0 $MINE0 --hits-per-photo 800 --scene-hits 120 --scale-offsets 3 --hit 0.998 --stages 30 --seed 1003 \
        --yuyv 1 --resume "$OUT/verifier_00.bin" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_0.log" ;;
    *)
      "$TRAIN" verifier --slot "$slot" --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" > "$OUT/verifier_$slot.log" ;;
  esac
  if [ "$slot" = 6 ]; then
    # eleven more stages, their negatives also mined around face parts and the view's hits on face photos
    "$TRAIN" verifier --slot 6 --stages 18 --resume "$OUT/verifier_06.bin" --positives 1 --masked-every 2 --part-patches 2 \
      --seed 23 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    "$TRAIN" verifier --slot 6 --stages 21 --resume "$OUT/verifier_06.bin" --positives 1 --masked-every 1 --part-patches 3 \
      --seed 31 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    "$TRAIN" verifier --slot 6 --stages 24 --resume "$OUT/verifier_06.bin" --positives 1 --masked-every 1 --part-patches 3 \
      --seed 41 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    # six more on the program's own picture (packed YUYV), the way the edit chain feeds the detector
    "$TRAIN" verifier --slot 6 --stages 27 --resume "$OUT/verifier_06.bin" --positives 1 --masked-every 1 --part-patches 3 \
      --seed 53 --yuyv 1 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    "$TRAIN" verifier --slot 6 --stages 30 --resume "$OUT/verifier_06.bin" --positives 1 --masked-every 1 --part-patches 3 \
      --seed 59 --yuyv 1 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    # twelve more against background the view passes: more hits a photo, hits of its first 16 stages, scales between
    # its levels, whole face photos away from their faces; face windows of both picture conversions
    "$TRAIN" verifier --slot 6 --stages 42 --resume "$OUT/verifier_06.bin" --positives 2 --both-pictures 1 --masked-every 1 \
      --part-patches 3 --yuyv 1 --hits-per-photo 400 --scene-hits 80 --view-stages 16 --scale-offsets 2 --max-weak 100 \
      --hit 0.998 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    # three more the same way on the picture the program's analysis hands the detector (its RGB24ToI420, which the
    # trainer's I420 is): kept for one false face fewer on the evaluation set upright and turned either way
    "$TRAIN" verifier --slot 6 --stages 45 --resume "$OUT/verifier_06.bin" --positives 2 --both-pictures 1 --masked-every 1 \
      --part-patches 3 --hits-per-photo 400 --scene-hits 80 --view-stages 16 --scale-offsets 2 --max-weak 100 \
      --hit 0.998 --seed 61 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" >> "$OUT/verifier_6.log"
    # three more the same way, every face-free photo mined in all eight of its turns and mirrors; then three more
    # with twice the hits a photo and scene, three scale offsets and the whole view's hits too
    "$TRAIN" verifier --slot 6 --stages 48 --resume "$OUT/verifier_06.bin" --positives 2 --both-pictures 1 --masked-every 1 \
      --part-patches 3 --hits-per-photo 400 --scene-hits 80 --view-stages 16 --scale-offsets 2 --max-weak 100 \
      --hit 0.998 --seed 83 --negative-copies 8 --views "$OUT" --out "$OUT" --sources "$SOURCES" --threads "$THREADS" \
      >> "$OUT/verifier_6.log"
    "$TRAIN" verifier --slot 6 --stages 51 --resume "$OUT/verifier_06.bin" --positives 2 --both-pictures 1 --masked-every 1 \
      --part-patches 3 --hits-per-photo 800 --scene-hits 120 --view-stages 16 --scale-offsets 3 --full-view-hits 60 \
      --max-weak 100 --hit 0.998 --seed 89 --negative-copies 8 --views "$OUT" --out "$OUT" --sources "$SOURCES" \
      --threads "$THREADS" >> "$OUT/verifier_6.log"
  fi
done
if [ "${3:-}" = "--install" ]; then
  cp "$OUT"/view_*.bin "$OUT"/verifier_*.bin "$MODELS/"
  { cat tools/train/detector_set.txt; echo "# Trained view slots: $VIEWS (and their mirrors); verifiers: $VERIFIERS (and theirs)."
    echo "# Every other slot keeps the untrained placeholder, which rejects every window."; } > "$MODELS/set.txt"
fi
