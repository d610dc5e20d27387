#!/usr/bin/env bash
# The application used as a user would: a scripted session on a folder of fixture photos and a
# movie removes GPS metadata from two photos as copies, edits fields through the form with the date
# and place pickers, saves a schema and applies it in place, and exports the results. exiftool reads
# the exported files; the library's own files keep their checksums. Scripts with a mistake fail
# with their line number.
# Usage: corvantis_session.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/library" "$work/home"
lib=$work/library
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# Fixtures: three photos with places, dates and a camera; one movie.
for name in alpha beta gamma; do
  ffmpeg -loglevel error -f lavfi -i "color=c=teal:s=64x48" -frames:v 1 "$lib/$name.jpg"
done
exiftool -q -overwrite_original -GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E \
  -DateTimeOriginal="2021:03:01 10:00:00" -Make=Fixture -Model="Alpha One" "$lib/alpha.jpg"
exiftool -q -overwrite_original -GPSLatitude=59.329 -GPSLatitudeRef=N -GPSLongitude=18.068 -GPSLongitudeRef=E \
  -DateTimeOriginal="2021:03:02 10:00:00" -Make=Fixture -Model="Beta Two" "$lib/beta.jpg"
exiftool -q -overwrite_original -GPSLatitude=40.416 -GPSLatitudeRef=N -GPSLongitude=3.703 -GPSLongitudeRef=W \
  -DateTimeOriginal="2021:03:03 10:00:00" -Make=Fixture -Model="Gamma Three" \
  -Artist=Ann -IPTC:By-line=Ann -ImageDescription=Harbour -IPTC:Caption-Abstract=Harbour "$lib/gamma.jpg"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=64x48:rate=10" -t 1 -c:v mpeg4 -metadata title="Fixture movie" "$lib/delta.mov"
before=$(cd "$lib" && sha256sum alpha.jpg beta.jpg gamma.jpg delta.mov)

cat > "$work/session.txt" <<'STEPS'
# Two photos lose their GPS metadata, as copies.
tap Allow Photos Access
tap Recents
tap Select
tap Photo, alpha.jpg
tap Photo, beta.jpg
tap Edit
choose remove GPS metadata
switch Overwrite Photos off
tap Confirm
wait
expect 5 Photos

# A field through the form, with the date and the place pickers, written in place.
tap Photo, gamma.jpg
tap Edit
tap DateTimeOriginal
pick date 2022-06-15 12:30:45
clear Model
type Gamma Edited into Model
tap select location on map
type Colosseum into Search
return
tap Done
tap Save
tap Confirm
wait

# The photo's metadata becomes a schema, applied in place to another photo.
tap ExportMetadataToolbarButton
type Trip into Name
tap Save
back
tap Photo, beta.jpg
expect subtitle "beta.jpg"
tap EditToolbarButton
choose Trip
tap Confirm
wait
dump
STEPS

out=$work/session.out
if ! "$app" --library "$lib" --script "$work/session.txt" --export "$work/export" >"$out" 2>"$work/session.err"; then
  cat "$out"; grep -v "Measurement\|Zodevozo\|Zoderi" "$work/session.err" >&2 || true
  fail "the session did not run"
fi

if grep -E "ERROR: [A-Za-z]+Sanitizer|runtime error" "$work/session.err" >&2; then fail "the sanitizers reported"; fi

after=$(cd "$lib" && sha256sum alpha.jpg beta.jpg gamma.jpg delta.mov)
[ "$before" = "$after" ] || fail "the library's files changed"

ex=$work/export
ls "$ex"
tag() { exiftool -s3 "-$1" "$2"; }
# The originals are exported as they were, apart from the edits made in place.
[ "$(tag GPSLatitude "$ex/alpha.jpg")" != "" ] || fail "alpha.jpg lost its place"
[ -f "$ex/delta.mov" ] || fail "the movie is not exported"
# Two copies without any GPS metadata, keeping the rest.
copies=0
for f in "$ex"/*; do
  case "$(basename "$f")" in alpha.jpg|beta.jpg|gamma.jpg|delta.mov) continue ;; esac
  [ -z "$(exiftool -s3 -GPS:all "$f")" ] || fail "$f keeps GPS metadata"
  model=$(tag Model "$f")
  [ "$model" = "Alpha One" ] || [ "$model" = "Beta Two" ] || fail "$f has the model '$model'"
  copies=$((copies + 1))
done
[ "$copies" = 2 ] || fail "expected 2 copies, found $copies"
# The schema made from gamma.jpg's form, applied to beta.jpg in place.
[ "$(tag Model "$ex/beta.jpg")" = "Gamma Edited" ] || fail "beta.jpg model: $(tag Model "$ex/beta.jpg")"
# The form's edits: the picked date and place, the typed model.
[ "$(tag DateTimeOriginal "$ex/gamma.jpg")" = "2022:06:15 12:30:45" ] || fail "gamma.jpg date: $(tag DateTimeOriginal "$ex/gamma.jpg")"
[ "$(tag Model "$ex/gamma.jpg")" = "Gamma Edited" ] || fail "gamma.jpg model: $(tag Model "$ex/gamma.jpg")"
# Fields the form showed and the user left as they were change nothing: the IPTC by-line and
# caption beside the TIFF artist and description stay.
[ "$(tag IPTC:By-line "$ex/gamma.jpg")" = Ann ] || fail "gamma.jpg lost its IPTC by-line"
[ "$(tag IPTC:Caption-Abstract "$ex/gamma.jpg")" = Harbour ] || fail "gamma.jpg lost its IPTC caption"
lat=$(exiftool -n -s3 -GPSLatitude "$ex/gamma.jpg")
lon=$(exiftool -n -s3 -GPSLongitude "$ex/gamma.jpg")
python3 - "$lat" "$lon" <<'PY' || fail "gamma.jpg place: $lat $lon"
import sys
lat, lon = float(sys.argv[1]), float(sys.argv[2])
assert abs(lat - 41.890251) < 1e-3 and abs(lon - 12.492373) < 1e-3, (lat, lon)
PY

# A script with a mistake stops at its line: an unknown step before anything starts, a missing
# label with the screen at that moment. expect_failure runs one: its exit status, a line of its report.
expect_failure() {
  local name=$1 steps=$2 status=$3 report=$4
  printf "$steps" > "$work/$name.txt"
  set +e
  "$app" --library "$lib" --script "$work/$name.txt" >/dev/null 2>"$work/$name.err"
  local got=$?
  set -e
  [ "$got" = "$status" ] || fail "$name gave status $got"
  grep -qF "$report" "$work/$name.err" || fail "$name did not report: $report"
}
expect_failure unknown 'tap Allow Photos Access\n\nfly to Recents\n' 2 'line 3: unknown step "fly"'
expect_failure missing 'tap Allow Photos Access if shown\ntap No Such Album\ntap Recents\n' 1 'line 2: tap No Such Album: nothing to tap shows "No Such Album"'
grep -q 'PKAssetCollectionViewController' "$work/missing.err" || fail "the failure does not show the screen"

# The field chooser adds only the rows ticked: on a photo with GPS, Exif and TIFF fields, ticking
# Mark as favorite, Creation Date, Creation Date Shift, then Artist (far down the list) brings the
# form back with every row it had, each with its value, and the four new ones.
{
  printf '%s\n' 'tap Allow Photos Access' 'tap Recents' 'tap Photo, alpha.jpg' 'tap Edit' 'tap Select Fields' \
    'tap Mark as favorite' 'tap Creation Date' 'tap Creation Date Shift' 'tap Artist' 'tap Done'
  while IFS='|' read -r label value; do
    printf 'scroll to "%s"\nexpect text "%s" placeholder "%s"\n' "$label" "$value" "$label"
  done <<'ROWS'
Creation Date|
Creation Date Shift|
Latitude|48.137
LatitudeRef|N
Longitude|11.575
LongitudeRef|E
DateTimeOriginal|2021:03:01 10:00:00
Make|Fixture
Model|Alpha One
Artist|
ROWS
  printf '%s\n' 'scroll to Mark as favorite' 'expect "Mark as favorite"' 'tap Cancel'
} >"$work/chooser.txt"
CORV_HOME=$work/chooser-home "$app" --library "$lib" --script "$work/chooser.txt" >"$work/chooser.out" 2>"$work/chooser.err" ||
  { grep -A80 "^corvantis:" "$work/chooser.err" >&2; fail "the form lost rows through the field chooser"; }

# The listing of a library of one photo and one movie whose names hold control characters: each
# count in the singular, each name (in its heading and its Filename row) with those characters
# escaped, so that no line breaks or rings.
names=$work/names
mkdir -p "$names"
cp "$lib/alpha.jpg" "$names/"$'new\nline.jpg'
cp "$lib/delta.mov" "$names/"$'tab\tbell\a.mov'
CORV_HOME=$work/names-home "$app" --library "$names" >"$work/names.out" 2>"$work/names.err" ||
  { tail -5 "$work/names.err" >&2; fail "the listing of the names library failed"; }
for line in 'Assets: 2 (1 photo, 1 video)' '] new\nline.jpg (photo, 64x48)' '] tab\tbell\x07.mov (video, 64x48)' \
  'Filename: new\nline.jpg' 'Filename: tab\tbell\x07.mov'; do
  grep -qF -- "$line" "$work/names.out" || { cat "$work/names.out" >&2; fail "the listing does not print: $line"; }
done
grep -q $'\a' "$work/names.out" && fail "the listing prints a control character raw"
echo "session passed"
