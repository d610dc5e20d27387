#!/usr/bin/env bash
# The application at the size of a real library, driven as a user would: a grid longer than many
# screens is scrolled to any photo (the first, the last, one in the middle) and a pager to any
# page; the screen shows only what the user sees; every kind of control of the menu, the settings,
# the schema manager and the form (empty date fields, the date and time wheels, the creation-date
# shift, the field chooser's segments, deleting a schema, long presses on rows, back on a screen
# that asks first) is reached by a step. Bad scripts and arguments fail with clear errors.
# Usage: corvantis_library.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/library"
lib=$work/library
export CORV_HOME=$work/home TZ=UTC

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# More photos than many screens hold, made at once by ffmpeg: p001.jpg ... p240.jpg, made one
# after the other, so the grid holds them in that order.
ffmpeg -loglevel error -f lavfi -i "testsrc=size=64x48:rate=25" -frames:v 240 -q:v 8 "$lib/p%03d.jpg"

# session NAME [OPTIONS...] < steps: runs the steps, fails on a failed step or a sanitizer report.
session() {
  local name=$1
  shift
  cat > "$work/$name.txt"
  if ! "$app" --library "$lib" --script "$work/$name.txt" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    cat "$work/$name.out"; grep -v "^20" "$work/$name.err" >&2 || true
    fail "the session $name did not run"
  fi
  if grep -E "ERROR: [A-Za-z]+Sanitizer|runtime error" "$work/$name.err" >&2; then fail "$name: the sanitizers reported"; fi
}

# failing NAME STATUS REPORT [OPTIONS...] < steps: the run ends with STATUS and says REPORT.
failing() {
  local name=$1 status=$2 report=$3
  shift 3
  cat > "$work/$name.txt"
  set +e
  "$app" --library "$lib" --script "$work/$name.txt" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local got=$?
  set -e
  [ "$got" = "$status" ] || { grep -v "^20" "$work/$name.err" >&2; fail "$name gave status $got, not $status"; }
  grep -qF -- "$report" "$work/$name.err" || { grep -v "^20" "$work/$name.err" >&2; fail "$name did not report: $report"; }
  if grep -E "ERROR: [A-Za-z]+Sanitizer|runtime error" "$work/$name.err" >&2; then fail "$name: the sanitizers reported"; fi
}

# The leak check at a run's end stays on for the sessions, which open and close again every screen
# that the failing runs reach unless a failing run says otherwise, and for one failing run of each
# way a run fails (a step after the launch, the script's text, the arguments): every failing run of
# one way ends through the same code (the window and library torn down as after a session, or the
# run ended before anything loads), so the leak check of the others only repeats one made already.
# ASAN_OPTIONS=$unchecked before a run turns it off there.
unchecked="${ASAN_OPTIONS:-}:detect_leaks=0"

# The grid opens at its end: the last photos show, the first are far out of sight and so not on
# the screen; every photo is reached by scrolling, in both directions, and the pager pages to a
# photo by its name.
session grid <<'STEPS'
tap Allow Photos Access
tap Recents
expect 240 Photos
expect "Photo, p240.jpg"
expect no "Photo, p001.jpg"
expect no "Photo, p120.jpg"
tap "Photo, p001.jpg"
expect "1 of 240"
expect subtitle "p001.jpg"
tap Share
tap Close
expect no Close
back
expect "Photo, p001.jpg"
expect no "Photo, p240.jpg"
tap "Photo, p240.jpg"
expect "240 of 240"
back
scroll to "Photo, p120.jpg"
expect "Photo, p120.jpg"
long press "Photo, p119.jpg"
expect "119 of 240"
scroll to p125.jpg
expect "125 of 240"
scroll to p003.jpg
expect "3 of 240"
swipe right
expect "2 of 240"
back
scroll top
expect "Photo, p001.jpg"
scroll down
expect no "Photo, p001.jpg"
scroll up
expect "Photo, p001.jpg"
scroll bottom
expect "Photo, p240.jpg"
expect 240 Photos
STEPS

# The side menu, closed under the screen on top, is not on the screen; rows take long presses;
# the mail composer it opens is cancelled by its own button (as the share sheet is closed by its
# Close above). The script starts with a byte-order mark, which is not part of its first step.
{
  printf '\xef\xbb\xbf'
  cat <<'STEPS'
tap Menu
expect Metadata Manager
long press Settings
expect Overwrite Photos
expect no Metadata Manager
expect no Youtube tutorials
tap Menu
tap Metadata Manager
expect no Overwrite Photos
expect None
tap Menu
tap Email Us
expect To: support@harlowmere.example
tap Cancel
expect Youtube tutorials
STEPS
} | session menu

# A new schema through its form: the field chooser's segments, empty date fields opened by their
# name, the date picker, its time wheel and the creation-date shift's wheel, a video date (its
# empty field opens on the date, though the field before it was left on the time wheel), then
# the schema stored on the way back. A second schema with the same name: back shows the question
# and is no failure; back on the question takes its cancel action. Then the schema is deleted.
session schema <<'STEPS'
tap Menu
tap Metadata Manager
tap Add
tap Select Fields
tap Creation Date
tap Creation Date Shift
tap video
tap creationDate
tap Done
expect placeholder "Creation Date"
tap Creation Date
pick date 2021-07-04
tap Time
spin 1, 05, 09, PM
expect "2021:07:04 13:05:09"
spin , , 30
expect "2021:07:04 13:05:30"
tap Creation Date Shift
spin 2, hours, back
expect "2 hours back"
tap creationDate
pick date 2020-02-03 04:05:06
expect "2020-02-03T04:05:06+0000"
type Trip into Name
back
expect Trip
expect no None
tap Add
type Trip into Name
back
expect This name is already in use. Do you want to change the name?
back
expect no This name is already in use.
expect Metadata Manager
delete Trip
expect no Trip
expect None
STEPS

# Each new step's and each bad input's failure: its status and what it says.
ASAN_OPTIONS=$unchecked failing no-wheel 1 'line 3: spin 1: no wheel is shown' <<'STEPS'
tap Menu
tap Metadata Manager
spin 1
STEPS
ASAN_OPTIONS=$unchecked failing wrong-wheel-row 1 'part 2 of the wheel has no row "5" (its rows run from "00" to "59")' <<'STEPS'
tap Menu
tap Metadata Manager
tap Add
tap Select Fields
tap Creation Date
tap Done
tap Creation Date
tap Time
spin 1, 5
STEPS
ASAN_OPTIONS=$unchecked failing nothing-to-scroll-to 1 'scroll to "Photo, p999.jpg": nothing on screen, nor further along its lists, grids or pages, shows "Photo, p999.jpg"' <<'STEPS'
tap Recents
scroll to "Photo, p999.jpg"
STEPS
ASAN_OPTIONS=$unchecked failing nothing-scrolls 1 'line 2: scroll down: nothing on screen scrolls down' <<'STEPS'
tap Menu
scroll down
STEPS
# delete succeeds only when a row went: rows of lists that refuse (the settings) or offer no
# delete at all (the menu, the albums, a photo's form and its metadata) fail. A photo's form and
# its metadata are no session's here, so those runs keep the leak check (the last one is the check
# of the failing step's way of ending).
while IFS='|' read -r name label leaks steps; do
  options=${ASAN_OPTIONS:-}
  [ "$leaks" = checked ] || options=$unchecked
  printf "$steps\ndelete $label\n" | ASAN_OPTIONS=$options failing "$name" 1 "no row that can be deleted shows \"$label\""
done <<'CASES'
nothing-to-delete|Overwrite Photos|unchecked|tap Menu\ntap Settings
delete-menu-row|Metadata Manager|unchecked|tap Menu
delete-album|Recents|unchecked|
delete-form-row|Artist|checked|tap Recents\ntap Photo, p001.jpg\ntap Edit\ntap Select Fields\ntap Artist\ntap Done
delete-metadata-row|Filename|checked|tap Recents\ntap Photo, p001.jpg\ntap InfoToolbarButton
CASES
ASAN_OPTIONS=$unchecked failing nothing-to-go-back-from 1 'line 1: back: nothing to go back from: no back button is shown' <<'STEPS'
back
STEPS
failing bad-scroll 2 'line 1: the step "scroll" cannot read its arguments in: scroll sideways' <<'STEPS'
scroll sideways
STEPS
ASAN_OPTIONS=$unchecked failing empty-script 2 'the script is empty: it holds no step' < /dev/null
ASAN_OPTIONS=$unchecked failing only-comments 2 'the script holds no step, only blank lines and comments' <<'STEPS'
# nothing to do

STEPS
printf 'tap Recents\n\000\001binary' | ASAN_OPTIONS=$unchecked failing binary-script 2 'line 2: the script is not text (the byte 0x00 is not UTF-8 text)'
printf 'tap Recents\nexpect \xff\xfe\n' | ASAN_OPTIONS=$unchecked failing latin-script 2 'line 2: the script is not text (the byte 0xFF is not UTF-8 text)'
grep -q $'\xff' "$work/latin-script.err" && fail "the error repeats the bytes that are not text"

# Arguments: an empty or missing library folder is an error, not the sample library.
set +e
"$app" --library "" --launch >"$work/empty-library.out" 2>"$work/empty-library.err"
status=$?
ASAN_OPTIONS=$unchecked "$app" --launch --library >"$work/missing-library.out" 2>"$work/missing-library.err"
missing=$?
set -e
[ "$status" = 2 ] || fail "an empty --library gave status $status"
grep -qF -- "--library needs a folder; it was given an empty name" "$work/empty-library.err" || fail "no message for an empty --library"
grep -q "Library:" "$work/empty-library.out" && fail "an empty --library opened a library"
[ "$missing" = 2 ] || fail "a missing --library value gave status $missing"
grep -qF -- "--library needs a value" "$work/missing-library.err" || fail "no message for a missing --library value"
# A folder or a missing file given as the script is named as such.
set +e
ASAN_OPTIONS=$unchecked "$app" --library "$lib" --script "$lib" >/dev/null 2>"$work/folder-script.err"
folder=$?
ASAN_OPTIONS=$unchecked "$app" --library "$lib" --script "$work/no-such-script.txt" >/dev/null 2>"$work/no-script.err"
absent=$?
set -e
[ "$folder" = 2 ] && grep -qF "this is a folder; a script is a text file" "$work/folder-script.err" ||
  fail "a folder as the script: status $folder, $(cat "$work/folder-script.err")"
[ "$absent" = 2 ] && grep -qF "cannot read the script: No such file or directory" "$work/no-script.err" ||
  fail "a missing script: status $absent, $(cat "$work/no-script.err")"

# The default session of scripts/run, on the sample library of a fresh home, still runs as the
# screens are now seen.
root=$(cd "$(dirname "$0")/../../.." && pwd)
CORV_HOME=$work/sample-home "$app" --script "$root/resources/sessions/remove-gps.txt" >"$work/default.out" 2>"$work/default.err" ||
  { grep corvantis: -A20 "$work/default.err" >&2; fail "the default session did not run"; }
echo "library passed"
