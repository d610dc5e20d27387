# Sourced by the session tests: the commands to run when the test ends, and busy loops beside the
# application when CORV_TEST_LOAD=N asks for N of them (default none). CI keeps every core busy
# while it runs these tests a second time (scripts/busy, from scripts/check_clang), so that a
# session that passes only on a quiet machine (a wait that ends before the work it waits for, an
# ordering held by timing) fails there. The loops end with the test.
corv_load_pids=()
corv_stop_load() {
  local pid
  for pid in "${corv_load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${corv_load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  corv_load_pids=()
}
corv_start_load() {
  local n=${CORV_TEST_LOAD:-0} i
  for ((i = 0; i < n; i++)); do
    (
      trap - EXIT
      while :; do :; done
    ) &
    corv_load_pids+=($!)
  done
}
# on_exit CMD: runs CMD when the test ends, before the load stops.
corv_exit_commands=()
on_exit() { corv_exit_commands+=("$1"); }
corv_on_exit() {
  local c
  for c in "${corv_exit_commands[@]}"; do eval "$c" || true; done
  corv_stop_load
}
trap corv_on_exit EXIT
corv_start_load
