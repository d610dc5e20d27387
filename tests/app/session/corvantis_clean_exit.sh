#!/usr/bin/env bash
# The process ends cleanly, run after run on one home: a launch, a short scripted session and the
# metadata listing each exit with status 0 through a normal return from main, with nothing from the
# sanitizers on stderr (leaks included), and leave no half-written file behind (a keychain's
# ".new", a database journal, a temporary file), and keep on disk the measurement SDK's app instance
# ID that the first run made. A run that stops early on a bad argument ends as cleanly, with its own
# status; the help starts nothing and lists every session step.
# Usage: corvantis_clean_exit.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

printf 'tap Allow Photos Access if shown\ntap Recents\nexpect Select\ntap Select\n' > "$work/short.txt"

leftovers() {
  find "$CORV_HOME" \( -name '*.new' -o -name '*-journal' -o -name '*-wal' -o -name '*-shm' -o -name '*.tmp' \) -print
  find "$CORV_HOME/tmp" -mindepth 1 -print 2>/dev/null || true
}

run=0
# check [OPTIONS...]: one run, which must exit with status $expected (0 unless set).
check() {
  run=$((run + 1))
  local out=$work/run$run.out err=$work/run$run.err
  set +e
  "$app" "$@" >"$out" 2>"$err"
  local status=$?
  set -e
  [ "$status" = "${expected:-0}" ] || { tail -20 "$err" >&2; fail "run $run ($*) exited with $status"; }
  if grep -E "Sanitizer|runtime error|^==[0-9]+==" "$err" >&2; then fail "run $run ($*): the sanitizers reported"; fi
  # The SDK apps go only once their work in flight has run (on a fresh home: the installation
  # made for it, announced to the measurement SDK, which then asks for its identifier).
  if grep "I-ACS025038" "$err" >&2; then fail "run $run ($*): the SDK apps went before their work in flight"; fi
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "run $run ($*) left behind: $left"
}

# The measurement SDK's persisted state (read with Python's own property-list reader): the app
# instance ID the first run made, which every later run keeps.
state="$CORV_HOME/Library/Application Support/Zoderi/Measurement/com.zoderi.zud.measurement.plist"
instance_id() {
  python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["/zoderi/measurement/app_instance_id"])' \
    "$state" 2>/dev/null || echo "(none)"
}

# A fixed number of rounds: the first makes the home, the later ones reopen what the earlier left.
first_id=
for round in 1 2 3 4; do
  for mode in launch script; do
    if [ "$mode" = launch ]; then check --launch; else check --script "$work/short.txt"; fi
    id=$(instance_id)
    [ "$id" != "(none)" ] || fail "run $run (--$mode) left no app instance ID in $state"
    first_id=${first_id:-$id}
    [ "$id" = "$first_id" ] || fail "run $run (--$mode) changed the app instance ID from $first_id to $id"
  done
done
check
expected=1 check --library "$work/no-such-folder"
# A listing on a fresh home, which ends soon after the SDKs start.
CORV_HOME=$work/fresh check
# A listing of an empty library on a fresh home ends before it has shown an asset: the requests
# due there (the settings, the installation's registration) wait for a later run, and the network
# library is never loaded.
mkdir -p "$work/empty"
LD_DEBUG=libs CORV_HOME=$work/fresh-empty check --library "$work/empty"
if grep "calling init: .*libcurl" "$work/run$run.err" >&2; then fail "run $run (empty library) loaded libcurl"; fi
# The help is printed before anything starts: no SDK touches a home, nothing is sent.
CORV_HOME=$work/help-home "$app" --help >"$work/help.out" 2>"$work/help.err" || fail "--help failed"
grep -q "^usage: corvantis" "$work/help.out" || fail "--help printed no usage"
# It names every step a session may take.
for step in tap "long press" type clear return choose answer switch "pick date" spin delete "scroll to" scroll swipe \
  zoom back wait dump "expect no" expect; do
  tr '\n' ' ' <"$work/help.out" | tr -s ' ' | grep -qE "[(, ]$step[,)]" || fail "--help does not list the step \"$step\""
done
[ ! -e "$work/help-home" ] || fail "--help made files in the home: $(find "$work/help-home" -type f | head -3)"
grep -q "APP_NAME=Corvantis" "$work/run1.err" "$work/run1.out" || fail "the launch did not happen"
echo "clean exit passed ($run runs)"
