#!/usr/bin/env bash
# A start-up makes durable what it must and nothing twice: the listing of an empty library on a
# fresh home, then again on the same home, run under strace. The fresh start syncs none of the small
# files it makes (preferences, the keychain, the measurement state, the photo-access answers,
# heartbeats, the events it stores to send): a power cut leaves each missing, empty or whole, and
# their readers start without one on every fresh home. The start again syncs each small file that
# it replaced once, however many times it rewrote it. Each commits the measurement database at most
# twice (its tables, then the launch's first open, session and properties together). Each of those
# files still holds its contents after the run. The syncs wait for nothing else: no asynchronous I/O
# context.
# Usage: corvantis_syncs.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/empty"
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "strace is missing (scripts/setup installs it)"
# The leak checker cannot run under a tracer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# check RUN: the run's syncs, by the file they reached. A temporary file renamed over its target
# (".name.XXXXXX") counts as the target.
check() {
  local run=$1 trace=$work/$1.trace
  strace -f -y -qq -o "$trace" -e trace=fsync,fdatasync,io_setup "$app" --library "$work/empty" >"$work/$run.out" \
    2>"$work/$run.err" || { tail -20 "$work/$run.err" >&2; fail "$run: the listing failed"; }
  grep -q "Assets: 0 (" "$work/$run.out" || fail "$run: the listing printed no count"
  # An asynchronous I/O context's teardown (at its destruction or the process's exit) waits for a
  # grace period of the kernel's read-copy-update, tens of milliseconds on a busy machine.
  ! grep -q "io_setup(" "$trace" || fail "$run: the syncs made an asynchronous I/O context"
  sed -nE 's/.*f(data)?sync\([0-9]+<([^>]*)>.*/\2/p' "$trace" |
    sed -E 's#/\.([^/]+)\.[A-Za-z0-9]{6}$#/\1#' | sort | uniq -c | sort -rn >"$work/$run.syncs"
  echo "$run: $(awk '{ n += $1 } END { print n + 0 }' "$work/$run.syncs") syncs"
  cat "$work/$run.syncs"
  local database="$CORV_HOME/Library/Application Support/Zoderi/Measurement/zoderi-app-measurement.sql"
  local commits
  commits=$(awk -v path="$database" '{ count = $1; sub(/^ *[0-9]+ /, "") } $0 == path { print count }' \
    "$work/$run.syncs")
  [ "${commits:-0}" -le 2 ] || fail "$run: the measurement database was committed $commits times"
  # Every file but the databases' (whose commits are counted above) and folders is synced once.
  local twice
  # (grep finds nothing when no file is synced twice: that is the good case, not an error.)
  twice=$(awk '$1 > 1' "$work/$run.syncs" | { grep -vE '\.(sql|sqlite)(-journal)?$' || true; } |
    while read -r count path; do [ -d "$path" ] || echo "$count $path"; done)
  [ -z "$twice" ] || fail "$run: synced more than once: $twice"
  if [ "$run" = fresh ]; then
    local made
    made=$({ grep -vE '\.(sql|sqlite)(-journal)?$' "$work/$run.syncs" || true; } |
      while read -r count path; do [ -d "$path" ] || echo "$count $path"; done)
    [ -z "$made" ] || fail "$run: synced files that the start made: $made"
  fi
}

check fresh
check again
# A start on a home that has been started before loads neither the network library nor the digest
# library: no request goes before the listing shows something, and nothing is hashed for one. Nor
# does it load ICU's or SQLite's shared libraries: the program carries what it uses of them.
LD_DEBUG=files "$app" --library "$work/empty" >"$work/third.out" 2>"$work/third.err" ||
  { tail -20 "$work/third.err" >&2; fail "third: the listing failed"; }
loaded=$({ grep -oE 'file=lib(curl|crypto|icu[a-z0-9]*|sqlite3)\.so[.0-9]*' "$work/third.err" || true; } | sort -u | tr '\n' ' ')
[ -z "$loaded" ] || fail "third: a start with nothing to send loaded $loaded"
# What the runs synced is there to read.
state="$CORV_HOME/Library/Application Support/Zoderi/Measurement/com.zoderi.zud.measurement.plist"
python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["/zoderi/measurement/app_instance_id"])' \
  "$state" >/dev/null || fail "no app instance ID in $state"
[ -s "$CORV_HOME/Library/Keychains/keychain.plist" ] || fail "the keychain is empty"
echo "syncs passed"
