#!/usr/bin/env bash
# With the built-in placeholder endpoints (no deployment named its services) a run says once that
# the services are not configured, and nothing else about them: no error and no failure, in a
# listing of an empty library on a fresh home (which ends before any request would go) and in a
# session whose steps let more than 15 s pass on its clock (each long press holds 0.6 s), over
# which the SDKs' uploads, fetches and retries fall due.
# Usage: corvantis_quiet_services.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/empty"

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# quiet NAME: the run's console holds the one line and no error or failure.
quiet() {
  local err=$work/$1.err told
  if grep -iE "error|fail" "$err" >&2; then fail "$1: a line above names an error or a failure"; fi
  told=$(grep -c "Services are not configured" "$err" || true)
  [ "$told" = 1 ] || fail "$1: the services were said to be not configured $told times"
}

CORV_HOME=$work/empty-home "$app" --library "$work/empty" >"$work/empty.out" 2>"$work/empty.err" ||
  fail "the empty library's listing failed"
grep -q "^Assets: 0 " "$work/empty.out" || fail "the empty library's listing: $(cat "$work/empty.out")"
quiet empty

{
  echo "tap Allow Photos Access if shown"
  for _ in $(seq 26); do
    echo "long press Recents"
    echo "tap Photo, Summit.jpg"
    echo "swipe left"
    echo "back"
    echo "back"
  done
} >"$work/long.txt"
CORV_HOME=$work/session-home "$app" --script "$work/long.txt" >"$work/long.out" 2>"$work/long.err" ||
  { grep corvantis: "$work/long.err" >&2; fail "the long session failed"; }
quiet long
echo "quiet services passed"
