#!/usr/bin/env bash
# What scripts/run does without arguments, twice on one home: the listing of the sample library,
# then the default session (a copy without GPS through the screens). Each run adds a copy to the
# library, and each must still pass.
# Usage: corvantis_default_session.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

for round in 1 2; do
  "$app" >"$work/list$round.out" 2>"$work/list$round.err" ||
    { tail -5 "$work/list$round.err" >&2; fail "run $round: the listing failed"; }
  "$app" --script "$root/resources/sessions/remove-gps.txt" >"$work/session$round.out" 2>"$work/session$round.err" ||
    { grep -A40 "corvantis:" "$work/session$round.err" >&2; fail "run $round: the default session failed"; }
done
# The second listing counts the first session's copy.
first=$(sed -n 's/^Assets: \([0-9]*\).*/\1/p' "$work/list1.out")
second=$(sed -n 's/^Assets: \([0-9]*\).*/\1/p' "$work/list2.out")
[ "$second" = $((first + 1)) ] || fail "the listings count $first, then $second assets"
echo "default session passed"
