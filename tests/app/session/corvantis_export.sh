#!/usr/bin/env bash
# What --export writes, read back by exiftool: for every format (JPEG, PNG, HEIF, QuickTime, MPEG-4)
# unedited, edited in place and copied, a file whose extension says what its bytes are, named
# after the asset (a copy after its source) and dated with the asset's creation date as the user
# set it; only what the user's photo access lets the application see. Then two real runs on one
# home (the second waits, or with --no-wait stops at once; no copy is lost), and a run killed in
# the middle of a save whose leftovers the next run removes. An export into a folder it cannot
# write stops at once; its folders follow the user's file mode mask; a killed export's leftovers go
# at the next run of any kind.
# Usage: corvantis_export.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
# A folder a run before this one left immutable (the read-only case below) is freed first.
chattr -i "$work/readonly" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/library"
lib=$work/library
export CORV_HOME=$work/home TZ=UTC
# The real camera files lie in shared/ beside the checkout (a worktree's checkout one level further in).
root=$(cd "$(dirname "$0")/../../.." && pwd)
corpus=
for candidate in "$root/../shared/corpus/real" "$root/../../shared/corpus/real"; do
  [ -f "$candidate/samplefilehub.heif" ] && corpus=$candidate && break
done

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# Fixtures: a JPEG with a capture date and a place, a PNG, a HEIF camera photo, a QuickTime movie
# and an MPEG-4 movie with their dates.
ffmpeg -loglevel error -f lavfi -i "color=c=teal:s=64x48" -frames:v 1 "$lib/alpha.jpg"
exiftool -q -overwrite_original -GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E \
  -DateTimeOriginal="2021:03:01 10:00:00" -Make=Fixture -Model="Alpha One" "$lib/alpha.jpg"
ffmpeg -loglevel error -f lavfi -i "color=c=red:s=40x30" -frames:v 1 "$lib/gamma.png"
heif=yes
if [ -n "$corpus" ]; then cp "$corpus/samplefilehub.heif" "$lib/heron.heif"; else heif=; echo "no HEIF camera file: the HEIF cases are left out"; fi
ffmpeg -loglevel error -f lavfi -i "testsrc=size=64x48:rate=10" -t 1 -c:v mpeg4 \
  -metadata creation_time="2019-01-02T03:04:05Z" "$lib/delta.mov"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=64x48:rate=10" -t 1 -c:v mpeg4 \
  -metadata creation_time="2018-01-02T03:04:05Z" "$lib/epsilon.mp4"
chmod a-w "$lib"/*

# run NAME [OPTIONS...] < steps: one run, which must exit with status $expected (0 unless set).
run() {
  local name=$1
  shift
  cat > "$work/$name.txt"
  set +e
  "$app" --library "$lib" --script "$work/$name.txt" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  set -e
  [ "$status" = "${expected:-0}" ] || { cat "$work/$name.out"; grep -v "^20" "$work/$name.err" >&2; fail "$name exited with $status"; }
  if grep -E "ERROR: [A-Za-z]+Sanitizer|runtime error" "$work/$name.err" >&2; then fail "$name: the sanitizers reported"; fi
}
epoch() { date -u -d "$1" +%s; }
mtime() { stat -c %Y "$1"; }
# The extension exiftool reads from the bytes, as the file's own extension spells it.
same_type() {
  local ext=${1##*.} real
  real=$(exiftool -s3 -FileTypeExtension "$1")
  ext=$(echo "$ext" | tr 'A-Z' 'a-z')
  case "$ext" in jpeg) ext=jpg ;; heif) ext=heic ;; esac
  [ "$ext" = "$real" ] || fail "$1 holds $real bytes"
}

# The PNG, the HEIF and the QuickTime movie are edited in place; the JPEG, the HEIF and the movie
# are copied; the JPEG's date is set to now, the PNG's creation date in the form.
before=$(date -u +%s)
run edit --export "$work/export" <<'STEPS'
tap Allow Photos Access
tap Recents
tap Select
tap Photo, gamma.png
tap Photo, heron.heif if shown
tap "Video, 0:01, delta.mov"
tap Edit
choose clear all metadata
tap Confirm
wait
tap Select
tap Photo, alpha.jpg
tap Photo, heron.heif if shown
tap "Video, 0:01, delta.mov"
tap Edit
choose remove GPS metadata
switch Overwrite Photos off
tap Confirm
wait
tap Select
tap Photo, alpha.jpg
tap Edit
choose set date now
tap Confirm
wait
tap Photo, gamma.png
tap Edit
tap Select Fields
tap Creation Date
tap Done
tap Creation Date
pick date 2017-08-09 10:11:12
tap Save
tap Confirm
wait
STEPS
after=$(date -u +%s)
ex=$work/export
names=$(cd "$ex" && ls | sort | tr '\n' '|')
expected_names="alpha copy.jpg|alpha.jpg|delta copy.mov|delta.mov|epsilon.mp4|gamma.jpg|heron copy.heif|heron.jpg|"
[ -n "$heif" ] || expected_names="alpha copy.jpg|alpha.jpg|delta copy.mov|delta.mov|epsilon.mp4|gamma.jpg|"
# A HEIF copy is written as the library can encode it; its extension follows its bytes either way.
[ "$names" = "$expected_names" ] || [ "$names" = "${expected_names/heron copy.heif/heron copy.jpg}" ] ||
  fail "exported: $names"
for f in "$ex"/*; do same_type "$f"; done
# The rendered PNG is a JPEG now; the library's folder keeps its PNG.
[ "$(exiftool -s3 -FileTypeExtension "$lib/gamma.png")" = png ] || fail "the library's PNG changed"
# Modification times are the creation dates the library holds: the capture date of an unedited
# movie, of a copy (the source's date), the date set in the form, "set date now".
[ "$(mtime "$ex/epsilon.mp4")" = "$(epoch "2018-01-02 03:04:05")" ] || fail "epsilon.mp4 is dated $(mtime "$ex/epsilon.mp4")"
[ "$(mtime "$ex/delta.mov")" = "$(epoch "2019-01-02 03:04:05")" ] || fail "delta.mov is dated $(mtime "$ex/delta.mov")"
[ "$(mtime "$ex/alpha copy.jpg")" = "$(epoch "2021-03-01 10:00:00")" ] || fail "alpha copy.jpg is dated $(mtime "$ex/alpha copy.jpg")"
[ "$(mtime "$ex/gamma.jpg")" = "$(epoch "2017-08-09 10:11:12")" ] || fail "gamma.jpg is dated $(mtime "$ex/gamma.jpg")"
now=$(mtime "$ex/alpha.jpg")
[ "$now" -ge "$before" ] && [ "$now" -le "$after" ] || fail "alpha.jpg is dated $now, not between $before and $after"
# The copies carry their edit; the originals their own values.
[ -z "$(exiftool -s3 -GPS:all "$ex/alpha copy.jpg")" ] || fail "the copy keeps its place"
[ "$(exiftool -s3 -Model "$ex/alpha copy.jpg")" = "Alpha One" ] || fail "the copy lost its model"
[ -n "$(exiftool -s3 -GPSLatitude "$ex/alpha.jpg")" ] || fail "the original lost its place"
[ -w "$ex/epsilon.mp4" ] || fail "an export of a read-only original is read-only"

# A second export into the same folder replaces what the first wrote (no " 2" beside each file),
# keeps a file of the user's own under a name it wants (taking the next free name instead), and
# removes what a killed export left under a temporary name.
count=$(ls "$ex" | wc -l)
rm "$ex/delta.mov"
echo "the user's own" >"$ex/delta.mov"
echo "half a photo" >"$ex/.corvantis-export-Ab3xYz"
expected=0 run again --export "$ex" <<'STEPS'
expect Recents
STEPS
[ "$(cat "$ex/delta.mov")" = "the user's own" ] || fail "the export wrote over a file of the user's own"
[ -f "$ex/delta 2.mov" ] || fail "the movie did not take the next free name: $(ls "$ex")"
[ "$(ls "$ex" | wc -l)" = $((count + 1)) ] || fail "a second export added files beside its own: $(ls "$ex")"
[ -z "$(ls -A "$ex" | grep '^\.corvantis-export-')" ] || fail "a temporary file stays: $(ls -A "$ex")"
cmp -s "$ex/epsilon.mp4" "$lib/epsilon.mp4" || fail "the replaced export is not the asset's bytes"

# A disk that takes no more (here the file-size limit, which fails a write as a full disk does)
# stops the export with one message and status 1; what was written whole stays, nothing is left
# half-written or under a temporary name.
mkdir -p "$work/big-library"
ffmpeg -loglevel error -f lavfi -i "color=c=blue:s=64x48" -frames:v 1 "$work/big-library/a-small.jpg"
ffmpeg -loglevel error -f lavfi -i "nullsrc=s=1600x1600,geq=random(1)*255:128:128" -frames:v 1 -q:v 1 \
  "$work/big-library/b-large.jpg"
set +e
(
  ulimit -f 150
  trap '' XFSZ
  CORV_HOME=$work/full-home exec "$app" --library "$work/big-library" --export "$work/full"
) >"$work/full.out" 2>"$work/full.err"
status=$?
set -e
[ "$status" = 1 ] || { tail -5 "$work/full.err" >&2; fail "a full disk gave status $status"; }
[ "$(grep -c "^corvantis: " "$work/full.err")" = 1 ] || fail "a full disk did not give one message: $(grep corvantis: "$work/full.err")"
grep -q "^corvantis: the export stopped" "$work/full.err" || fail "a full disk: $(grep corvantis: "$work/full.err")"
for f in "$work/full"/* "$work/full"/.[!.]*; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  [ -f "$work/big-library/$name" ] || fail "a full disk left $name"
  cmp -s "$f" "$work/big-library/$name" || fail "a full disk left $name half-written"
done
[ ! -e "$work/full/b-large.jpg" ] || fail "the large photo was written past the limit"

# A folder no file can be made in stops the export at once with one message and status 1 (root
# writes past permissions, so there the folder is made immutable where the file system can).
mkdir -p "$work/readonly"
readonly_made=yes
if [ "$(id -u)" = 0 ]; then chattr +i "$work/readonly" 2>/dev/null || readonly_made=; else chmod a-w "$work/readonly"; fi
if [ -n "$readonly_made" ]; then
  set +e
  CORV_HOME=$work/readonly-home "$app" --library "$work/big-library" --export "$work/readonly" \
    >"$work/readonly.out" 2>"$work/readonly.err"
  status=$?
  set -e
  chattr -i "$work/readonly" 2>/dev/null || chmod u+w "$work/readonly"
  [ "$status" = 1 ] || fail "a read-only folder gave status $status"
  [ "$(grep -c "^corvantis: " "$work/readonly.err")" = 1 ] ||
    fail "a read-only folder did not give one message: $(grep corvantis: "$work/readonly.err")"
  grep -q "^corvantis: the export stopped, the folder $work/readonly cannot be written into" "$work/readonly.err" ||
    fail "a read-only folder: $(grep corvantis: "$work/readonly.err")"
else
  echo "no immutable folder on this file system: the read-only folder case is left out"
fi

# The folders an export makes have the modes the user's file mode mask leaves, as mkdir -p gives.
(umask 027 && CORV_HOME=$work/mask-home exec "$app" --library "$work/big-library" --export "$work/masked/inner") \
  >/dev/null 2>&1 || fail "the export into new folders failed"
[ "$(stat -c %a "$work/masked")" = 750 ] && [ "$(stat -c %a "$work/masked/inner")" = 750 ] ||
  fail "the export's folders have modes $(stat -c %a "$work/masked") and $(stat -c %a "$work/masked/inner")"

# An export killed while it writes leaves nothing under an asset's name but whole files, and the
# next run, whatever it does (here a listing), removes what it left under temporary names.
mkdir -p "$work/many"
for i in $(seq 1 400); do cp "$work/big-library/a-small.jpg" "$work/many/p$i.jpg"; done
CORV_HOME=$work/kill-home "$app" --library "$work/many" --export "$work/killed" >/dev/null 2>&1 &
victim=$!
until compgen -G "$work/killed/.corvantis-export-*" >/dev/null; do
  kill -0 "$victim" 2>/dev/null || break
  sleep 0.005
done
kill -9 "$victim" 2>/dev/null || true
{ wait "$victim"; } 2>/dev/null || true
for f in "$work/killed"/*; do
  [ -e "$f" ] || continue
  cmp -s "$f" "$work/big-library/a-small.jpg" || fail "a killed export left $(basename "$f") half-written"
done
CORV_HOME=$work/kill-home "$app" --library "$work/many" >/dev/null 2>"$work/after-export-kill.err" ||
  fail "the listing after the killed export failed: $(grep corvantis: "$work/after-export-kill.err")"
[ -z "$(ls -A "$work/killed" | grep '^\.corvantis-export-')" ] ||
  fail "the listing after a killed export left $(ls -A "$work/killed" | grep '^\.corvantis-export-' | head -3)"

# Access: denied and restricted export nothing, with the reason; limited exports the chosen.
expected=1 run denied --access denied --export "$work/denied" <<'STEPS'
expect This app does not have access to your photos or videos.
STEPS
grep -q "nothing exported: the application has no access to the photo library (the user denied it)" "$work/denied.err" ||
  fail "no reason for the empty export"
[ -z "$(ls -A "$work/denied" 2>/dev/null)" ] || fail "denied access exported $(ls "$work/denied")"
expected=1 run restricted --access restricted --export "$work/restricted" <<'STEPS'
expect no Photo, alpha.jpg
STEPS
[ -z "$(ls -A "$work/restricted" 2>/dev/null)" ] || fail "restricted access exported $(ls "$work/restricted")"
export CORV_HOME=$work/limited-home
run limited --access limited --export "$work/limited" <<'STEPS'
tap Allow Photos Access
tap select more photos
tap alpha.jpg
tap epsilon.mp4
tap Done
wait
tap Recents
tap Select
tap Photo, alpha.jpg
tap Edit
choose remove GPS metadata
switch Overwrite Photos off
tap Confirm
wait
expect 2 Photos, 1 Videos
STEPS
# The copy the application made joins what it may see, as on the platform.
[ "$(cd "$work/limited" && ls | sort | tr '\n' '|')" = "alpha copy.jpg|alpha.jpg|epsilon.mp4|" ] ||
  fail "limited access exported: $(ls "$work/limited")"

# Two runs on one home at the same time: the second waits until the first ends (or, asked not
# to wait, stops at once naming it), and the album of copies holds every copy of both.
export CORV_HOME=$work/shared-home
cat > "$work/copies.txt" <<'STEPS'
tap Allow Photos Access if shown
tap Recents
tap Select
tap Photo, alpha.jpg
tap Photo, gamma.png
tap "Video, 0:01, delta.mov"
tap Edit
choose remove GPS metadata
switch Overwrite Photos off
tap Confirm
wait
STEPS
"$app" --library "$lib" --launch >/dev/null 2>&1
# The ordering is held by the home's lock itself: the test holds it (as a run does, its process
# id written into it) until both runs wait for it, then lets go; no step depends on timing.
mkfifo "$work/release"
(
  exec 9<>"$CORV_HOME/.lock"
  flock 9
  printf '%s\n' "$BASHPID" >&9
  : >"$work/held"
  read -r _ <"$work/release"
) &
holder=$!
until [ -f "$work/held" ]; do
  kill -0 "$holder" 2>/dev/null || fail "the test could not take the home's lock"
  sleep 0.01
done
set +e
"$app" --library "$lib" --script "$work/copies.txt" --no-wait >"$work/impatient.out" 2>"$work/impatient.err"
impatient=$?
set -e
[ "$impatient" = 1 ] || fail "a run that may not wait gave status $impatient"
grep -q "another run (process $holder) is using the home $CORV_HOME; not waiting for it (--no-wait)" "$work/impatient.err" ||
  fail "the run that may not wait did not say why: $(grep corvantis: "$work/impatient.err")"
grep -q "^Library:" "$work/impatient.out" && fail "the run that may not wait opened the library"
# wait_for_waiting NAME PID: until the run says it waits for the home (it may not end first).
wait_for_waiting() {
  until grep -q "is using the home $CORV_HOME; waiting for it to end" "$work/$1.err" 2>/dev/null; do
    kill -0 "$2" 2>/dev/null || { grep corvantis: "$work/$1.err" >&2; fail "the $1 run did not wait for the home"; }
    sleep 0.01
  done
}
"$app" --library "$lib" --script "$work/copies.txt" >"$work/first.out" 2>"$work/first.err" &
first=$!
wait_for_waiting first "$first"
"$app" --library "$lib" --script "$work/copies.txt" >"$work/second.out" 2>"$work/second.err" &
second=$!
wait_for_waiting second "$second"
grep -q "another run (process $holder) is using the home" "$work/first.err" ||
  fail "the waiting run did not name the holder: $(grep corvantis: "$work/first.err")"
grep -q "^Library:" "$work/first.out" "$work/second.out" && fail "a run opened the library before the home was its"
echo release >"$work/release"
wait "$holder"
wait "$first" || { grep corvantis: "$work/first.err" >&2; fail "the first run failed"; }
wait "$second" || { grep corvantis: "$work/second.err" >&2; fail "the second run failed"; }
index=$(ls -d "$CORV_HOME"/Library/Application\ Support/PhotoLibraries/*/)index.sqlite
albums=$(sqlite3 "$index" "SELECT a.title || ':' || count(*) FROM albums a JOIN album_assets m ON m.album_id = a.id GROUP BY a.id")
[ "$albums" = "Corvantis:6" ] || fail "the albums after two runs: $albums"

# A run killed during a save: the home is free again at once, and the next run removes what the
# killed one left in the temporary folder and the library's staging folder; an imported copy that
# no asset names is removed, the ones the library holds stay.
data=$(dirname "$index")
"$app" --library "$lib" --script "$work/copies.txt" >/dev/null 2>&1 &
victim=$!
# Killed once its save has begun to write (a file in the temporary or the staging folder), or
# at whatever point it reached if it ended first.
until compgen -G "$CORV_HOME/tmp/*" >/dev/null || compgen -G "$data/Staging/*" >/dev/null; do
  kill -0 "$victim" 2>/dev/null || break
  sleep 0.01
done
kill -9 "$victim" 2>/dev/null || true
{ wait "$victim"; } 2>/dev/null || true
echo left > "$CORV_HOME/tmp/818860440.533617public.jpeg"
echo staged > "$data/Staging/left.JPG"
echo orphan > "$data/Originals/ORPHAN.jpg"
held=$(sqlite3 "$index" "SELECT count(*) FROM assets WHERE in_data_folder = 1")
"$app" --library "$lib" --launch --no-wait >"$work/after-kill.out" 2>"$work/after-kill.err" ||
  fail "the run after the kill did not start: $(grep corvantis: "$work/after-kill.err")"
[ -z "$(ls -A "$CORV_HOME/tmp")" ] || fail "the temporary folder keeps $(ls "$CORV_HOME/tmp")"
[ -z "$(ls -A "$data/Staging")" ] || fail "the staging folder keeps $(ls "$data/Staging")"
[ -f "$data/Originals/ORPHAN.jpg" ] && fail "a file no asset names stays"
[ "$(ls "$data/Originals" | wc -l)" = "$held" ] || fail "imported copies the library holds went missing"
echo "export passed"
