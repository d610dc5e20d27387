#!/usr/bin/env bash
# The event store's measure is kept between launches of the application itself: on a home whose
# store holds more files than a walk is worth (an offline device's events piling up), the first
# launch walks the store and makes the kept file, the next walks and records it, and the launches
# after take it without listing a folder of the store. The size each records is what the store
# holds on disk, counted here independently, also after launches that stored events of their own.
# Usage: corvantis_kept_measure.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/empty"
export CORV_HOME=$work/home
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "strace is missing (scripts/setup installs it)"
root=$CORV_HOME/Library/Caches/zoderi-sdks-events
kept=$root/.ztr_kept_measure

# launch N: one listing of the empty library under strace; prints how many folders of the store it
# opened (each a listing of the walk).
launch() {
  strace -f -y -qq -o "$work/$1.trace" -e trace=openat "$app" --library "$work/empty" >"$work/$1.out" \
    2>"$work/$1.err" || { tail -20 "$work/$1.err" >&2; fail "launch $1 failed"; }
  grep -q "Assets: 0 (" "$work/$1.out" || fail "launch $1 printed no count"
  grep "zoderi-sdks-events" "$work/$1.trace" | grep -c "O_DIRECTORY" || true
}
valid() { { od -An -tu1 -j8 -N1 "$kept" 2>/dev/null || true; } | tr -d ' '; }
recorded() { od -An -tu8 -j9 -N8 "$kept" | tr -d ' '; }
onDisk() { find "$root" -type f ! -path '*/.*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

launch 0 >/dev/null
# Stored events of earlier launches that found no network: more files than a walk is worth.
events=$root/ZTRFlatFileStorage/ztr_event_data/1001
mkdir -p "$events"
for i in $(seq 1 80); do head -c 700 /dev/zero >"$events/$(printf '%032X' "$i")-3-1798034456-1974"; done

[ "$(launch 1)" -gt 0 ] || fail "launch 1 did not walk the store"
[ -f "$kept" ] || fail "launch 1 kept no measure file"
[ "$(valid)" != 1 ] || fail "launch 1 made a file that a start would take"
[ "$(launch 2)" -gt 0 ] || fail "launch 2 did not walk the store"
[ "$(valid)" = 1 ] || fail "launch 2 recorded no measure"
[ "$(recorded)" = "$(onDisk)" ] || fail "launch 2 recorded $(recorded) bytes, the store holds $(onDisk)"
for n in 3 4; do
  opened=$(launch $n)
  [ "$opened" = 0 ] || fail "launch $n listed $opened folders of the store instead of taking the kept measure"
  [ "$(valid)" = 1 ] || fail "launch $n left the measure not valid"
  [ "$(recorded)" = "$(onDisk)" ] || fail "launch $n recorded $(recorded) bytes, the store holds $(onDisk)"
done
# Another hand's file: the next launch walks again.
head -c 300 /dev/zero >"$events/$(printf '%032X' 99)-3-1798034456-1974"
[ "$(launch 5)" -gt 0 ] || fail "launch 5 took a measure that missed a file put in by another hand"
[ "$(recorded)" = "$(onDisk)" ] || fail "launch 5 recorded $(recorded) bytes, the store holds $(onDisk)"
echo "kept measure passed"
