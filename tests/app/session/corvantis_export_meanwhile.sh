#!/usr/bin/env bash
# What happens to the export folder while an export runs, or reaches the library by another way
# than a path, never puts a file into the library or over the user's. A mount of the library (or of
# a folder holding it) elsewhere is refused as the library itself, before the session starts. A
# file that comes under a photo's name after the export chose the name is kept, and the export
# says so; a folder swapped for a link into the library while its files are written is not
# followed, and a second export into the same folder leaves the first one's files alone. The export
# is held between its choice of names and the naming (SIGSTOP once its temporary files are there).
# Usage: corvantis_export_meanwhile.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
export CORV_HOME=$work/home TZ=UTC
lib=$work/library

fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/load.sh"
on_exit "rm -rf '$work/library'"

# Two photos: the second so large that writing it holds the export long enough to stop it.
mkdir -p "$lib"
ffmpeg -loglevel error -f lavfi -i "color=c=teal:s=64x48" -frames:v 1 "$lib/alpha.jpg"
ffmpeg -loglevel error -f lavfi -i "color=c=red:s=64x48" -frames:v 1 "$lib/beta.jpg"
head -c 128M /dev/zero >>"$lib/beta.jpg"
"$app" --library "$lib" >/dev/null 2>&1 || fail "the library does not open"
(cd "$work" && find library/ -type f -exec sha256sum {} + >"$work/library.sha")
unchanged() {
  (cd "$work" && sha256sum --quiet -c library.sha) >&2 || fail "$1: a file of the library changed"
  [ "$(ls -A "$lib" | tr '\n' '|')" = "alpha.jpg|beta.jpg|" ] || fail "$1: the library holds $(ls -A "$lib")"
}

# A mount of the library, and of the folder that holds it, in a mount namespace of the test's own.
if unshare -m true 2>/dev/null; then
  for case in library work; do
    source=$lib
    [ "$case" = work ] && source=$work
    mkdir -p "$work/mount-$case"
    set +e
    unshare -m sh -c 'mount --bind "$1" "$2" && exec "$3" --library "$4" --export "$2"' sh "$source" \
      "$work/mount-$case" "$app" "$lib" >"$work/mount.out" 2>"$work/mount.err"
    status=$?
    set -e
    [ "$status" = 2 ] || fail "the export into a mount of the $case folder: status $status"
    grep -q "^corvantis: the export folder .* (the same folder on the disk) .*an export never writes into the library" \
      "$work/mount.err" || fail "the export into a mount of the $case folder: $(grep corvantis: "$work/mount.err")"
    unchanged "the export into a mount of the $case folder"
  done
else
  echo "note: no mount namespace here: the export into a mount of the library is not tried" >&2
fi

# Starts an export into $work/out and stops it once both photos' temporary files are there, before
# any takes its name: 0 when stopped so, 1 when the export got past that first (tried again).
shopt -s nullglob dotglob
export_stopped() {
  rm -rf "$work/out" "$work/out.moved"
  mkdir -p "$work/out"
  "$app" --library "$lib" --export "$work/out" >"$work/export.out" 2>"$work/export.err" &
  pid=$!
  local temporary
  while kill -0 "$pid" 2>/dev/null; do
    temporary=("$work"/out/.corvantis-export-*)
    if [ "${#temporary[@]}" -ge 2 ]; then
      kill -STOP "$pid"
      if [ ! -e "$work/out/alpha.jpg" ] && [ ! -e "$work/out/beta.jpg" ]; then return 0; fi
      kill -CONT "$pid"
      break
    fi
  done
  wait "$pid" || true
  return 1
}
resume() {
  kill -CONT "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
}
stop_export() {
  local try
  for try in 1 2 3 4 5; do export_stopped && return 0; done
  fail "the export named its files before it could be stopped, five times"
}

# The user's files come under both names meanwhile: both are kept, the export says so and fails.
stop_export
for name in alpha beta; do echo "the user's own $name" >"$work/out/$name.jpg"; done
resume
[ "$status" = 1 ] || fail "the export over the user's new files: status $status"
for name in alpha beta; do
  [ "$(cat "$work/out/$name.jpg")" = "the user's own $name" ] || fail "the user's $name.jpg was replaced"
  grep -q "out/$name.jpg came into the folder during the export and is kept" "$work/export.err" ||
    fail "the export does not name the kept $name.jpg: $(grep corvantis: "$work/export.err")"
done
[ -z "$(ls -A "$work/out" | grep corvantis-export)" ] || fail "temporary files left: $(ls -A "$work/out")"

# An earlier export of the same photo that comes meanwhile is this export's to replace.
stop_export
resume
[ "$status" = 0 ] || fail "the export: status $status: $(grep corvantis: "$work/export.err")"
cp -a "$work/out" "$work/earlier"
stop_export
cp -a "$work/earlier/." "$work/out/"
resume
[ "$status" = 0 ] || fail "the export over its earlier files: status $status: $(grep corvantis: "$work/export.err")"
[ "$(ls -A "$work/out" | tr '\n' '|')" = "alpha.jpg|beta.jpg|" ] || fail "the re-export wrote $(ls -A "$work/out")"

# A second export, of another library from another home, into the same folder meanwhile: each
# writes its own files, neither takes the other's temporary files for a killed run's.
mkdir -p "$work/other"
ffmpeg -loglevel error -f lavfi -i "color=c=blue:s=64x48" -frames:v 1 "$work/other/gamma.jpg"
stop_export
CORV_HOME=$work/home2 "$app" --library "$work/other" --export "$work/out" >/dev/null 2>"$work/second.err" ||
  fail "the second export failed: $(grep corvantis: "$work/second.err")"
resume
[ "$status" = 0 ] || fail "the export beside a second one: status $status: $(grep corvantis: "$work/export.err")"
[ "$(ls -A "$work/out" | tr '\n' '|')" = "alpha.jpg|beta.jpg|gamma.jpg|" ] ||
  fail "the two exports wrote $(ls -A "$work/out")"

# The folder is swapped for a link to the library meanwhile: nothing goes into the library.
stop_export
mv "$work/out" "$work/out.moved"
ln -s "$lib" "$work/out"
resume
unchanged "the export whose folder became a link to the library"
[ "$status" = 0 ] || fail "the export into the moved folder: status $status: $(grep corvantis: "$work/export.err")"
[ "$(ls -A "$work/out.moved" | tr '\n' '|')" = "alpha.jpg|beta.jpg|" ] ||
  fail "the moved folder holds $(ls -A "$work/out.moved")"
echo "export meanwhile passed"
