#!/usr/bin/env bash
# An export never writes into the library. A folder that is the library's, lies inside it, holds it
# (also through symbolic links, a folder still to be made, the folders the library's links lead
# into and the home's folder of its index and renders) is refused before the session starts: one
# line, status 2, every file of the library byte-identical and nothing made. A file of the library
# is never an export's target, whatever its marks; a file without this program's mark is never
# taken for an earlier export, whatever its bytes.
# Usage: corvantis_export_library.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
export CORV_HOME=$work/home TZ=UTC
lib=$work/library
elsewhere=$work/elsewhere
loose=$work/loose

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# The library: photos of its own, a folder elsewhere that a link brings in, and one photo that a
# link brings in from a folder that is not the library's.
mkdir -p "$lib" "$elsewhere/trip" "$loose"
photo() {
  ffmpeg -loglevel error -f lavfi -i "color=c=$2:s=64x48" -frames:v 1 "$1"
  exiftool -q -overwrite_original -GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E \
    -DateTimeOriginal="2021:03:01 10:00:00" "$1"
}
photo "$lib/alpha.jpg" teal
photo "$elsewhere/trip/gamma.jpg" red
photo "$loose/single.jpg" blue
ln -s "$elsewhere/trip" "$lib/trip"
ln -s "$loose/single.jpg" "$lib/single.jpg"
ln -s "$lib" "$work/to-library"
(cd "$work" && find library/ elsewhere loose -type f -exec sha256sum {} + >"$work/library.sha")
unchanged() { (cd "$work" && sha256sum --quiet -c library.sha) >&2 || fail "$1: a file of the library changed"; }
# Everything under the work folder but the home, to see that a refused run makes nothing.
tree() { (cd "$work" && find . -path ./home -prune -o -path ./runs -prune -o -print | sort); }

# A session that edits in place: a refused run must end before it.
mkdir -p "$work/runs"
cat >"$work/runs/edit.txt" <<'STEPS'
tap Allow Photos Access if shown
tap Recents
tap Select
tap Photo, alpha.jpg
tap Photo, single.jpg
tap Edit
choose remove GPS metadata
tap Confirm
wait
STEPS

# Each folder an export may not take, with how the refusal names it.
before=$(tree)
while IFS='|' read -r case folder relation; do
  set +e
  "$app" --library "$lib" --script "$work/runs/edit.txt" --export "$folder" >"$work/runs/refused.out" \
    2>"$work/runs/refused.err"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "$case: status $status"
  lines=$(grep "^corvantis: " "$work/runs/refused.err" || true)
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || fail "$case: not one line: $lines"
  printf '%s\n' "$lines" | grep -q "^corvantis: the export folder .* $relation .*an export never writes into the library" ||
    fail "$case: $lines"
  grep -q "^Library:" "$work/runs/refused.out" && fail "$case: the run went on"
  unchanged "$case"
  [ "$(tree)" = "$before" ] || fail "$case: made $(diff <(echo "$before") <(tree) | grep '^>' | head -3)"
done <<CASES
the library's folder|$lib|is the library's folder
a folder inside it, still to be made|$lib/exports/new|lies inside the library's folder
the library through a link|$work/to-library|is the library's folder
a folder inside it through a link|$work/to-library/exports|lies inside the library's folder
the library again through ".."|$elsewhere/../library/.|is the library's folder
a folder that holds it|$work|holds the library's folder
a folder the library's link leads into|$elsewhere/trip|is a folder the library's links lead into
a folder inside that one|$elsewhere/trip/out|lies inside a folder the library's links lead into
the home's folder of the library's renders|$CORV_HOME/Library|holds the folder where the library keeps
CASES

# Exports before the edit: one into a folder of its own, one into a folder that holds the user's
# own copy of a photo (the same bytes, without this program's mark), which takes the next name.
export_into() {
  "$app" --library "$lib" "${@:2}" --export "$work/$1" >/dev/null 2>"$work/runs/$1.err" ||
    fail "the export into $1 failed: $(grep corvantis: "$work/runs/$1.err")"
}
listing() { (cd "$1" && ls | sort | tr '\n' '|'); }
# Whether the file is there without a place: the edited version.
placeless() { [ -f "$1" ] && [ -z "$(exiftool -s3 -GPSLatitude "$1")" ]; }
export_into out
mkdir -p "$work/mine"
cp "$lib/alpha.jpg" "$work/mine/alpha.jpg"
export_into mine
[ "$(listing "$work/mine")" = "alpha 2.jpg|alpha.jpg|gamma.jpg|single.jpg|" ] ||
  fail "the export beside the user's copy wrote: $(ls "$work/mine")"

# The photos are edited in place (the linked one too, carrying the mark an earlier export puts on
# its file, as a copy made with its attributes would), and exported again: each export's own file
# is replaced by the edited version, and nothing else.
index=$(ls -d "$CORV_HOME"/Library/Application\ Support/PhotoLibraries/*/)index.sqlite
single_id=$(sqlite3 "$index" "SELECT local_identifier FROM assets WHERE path = 'single.jpg'")
[ -n "$single_id" ] || fail "the linked photo is not in the library"
python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.corvantis.asset", sys.argv[2].encode())' \
  "$loose/single.jpg" "$single_id"
export_into out --script "$work/runs/edit.txt"
unchanged "the edit in place"
placeless "$work/out/alpha.jpg" || fail "the re-export kept the original's place"
[ "$(listing "$work/out")" = "alpha.jpg|gamma.jpg|single.jpg|" ] || fail "the re-export wrote: $(ls "$work/out")"
export_into mine
(cd "$work" && grep ' library/alpha.jpg$' library.sha | sed 's| library/| mine/|' | sha256sum --quiet -c) ||
  fail "the user's own copy changed"
placeless "$work/mine/alpha 2.jpg" || fail "the re-export beside the copy kept the place"
[ "$(listing "$work/mine")" = "alpha 2.jpg|alpha.jpg|gamma.jpg|single.jpg|" ] ||
  fail "the re-export beside the user's copy wrote: $(ls "$work/mine")"

# Into the folder a photo of the library is linked from: that photo, marked as this asset's export,
# is still the library's original and is never written over; the export takes the next name.
export_into loose
unchanged "the export into the linked photo's folder"
placeless "$loose/single 2.jpg" || fail "the linked photo's folder holds: $(ls "$loose")"
echo "export into the library refused passed"
