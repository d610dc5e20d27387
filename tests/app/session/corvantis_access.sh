#!/usr/bin/env bash
# Photo access through the application's screens, over several runs on one home: the question is
# asked once and its answer kept; limited access lets the user pick photos in the system's picker,
# which offers the whole library and adds the chosen ones to what the application sees; a later
# --access is a change made in the system's settings.
# Usage: corvantis_access.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

run=0
# session NAME [OPTIONS...] < steps: runs the steps, fails on a failed step or a sanitizer report.
session() {
  local name=$1
  shift
  cat > "$work/$name.txt"
  if ! "$app" --script "$work/$name.txt" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    cat "$work/$name.out"; grep -v "^20" "$work/$name.err" >&2 || true
    fail "the session $name did not run"
  fi
  if grep -E "Sanitizer|runtime error" "$work/$name.err" >&2; then fail "$name: the sanitizers reported"; fi
}

# First run: the user answers "limited", chooses nothing yet, then picks two photos; the picker
# lists every photo and the movie of the sample library, whatever is accessible.
session limited --access limited <<'STEPS'
tap Allow Photos Access
expect You have granted this app limited Photo library access. Please select more photos to use with this app.
tap select more photos
expect Select Photos
expect Summit.jpg
expect Harbour.jpg
expect Garden.png
expect Sketch.png
expect Harbour Walk.mov
tap Summit.jpg
tap Garden.png
tap Done
wait
tap Recents
expect 2 Photos
expect Photo, Summit.jpg
expect Photo, Garden.png
expect no Photo, Harbour.jpg
STEPS

# A later run without --access is not asked again and sees the same two photos.
session again <<'STEPS'
expect no Allow Photos Access
tap Recents
expect 2 Photos
expect no Photo, Harbour.jpg
STEPS

# Access changed to full access in the system's settings: the whole library shows.
session settings-full --access authorized <<'STEPS'
expect no Allow Photos Access
tap Recents
expect Photo, Harbour.jpg
expect Photo, Summit.jpg
STEPS

# Access taken away in the settings: the access-denied screen, with its way to the settings.
session settings-denied --access denied <<'STEPS'
expect This app does not have access to your photos or videos.
tap open settings
expect no Photo, Summit.jpg
STEPS
echo "access passed"
