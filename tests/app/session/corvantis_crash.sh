#!/usr/bin/env bash
# Crash reporting of the whole process, in the modes of its main job. A run whose main thread is
# blocked in a real system call (a write to a full pipe: before the application's launch handler
# in a session, in the middle of a listing) is killed by a signal from another process: it dies by
# that signal and leaves a crash record that names the sender. The next run, a metadata listing,
# starts the crash reporter too and sends the report to the deployment's own server, named in the
# Info.plist of the resources it runs with (a loopback server here); the decoded report carries
# the record.
# Usage: corvantis_crash.sh CORVANTIS WORKDIR
set -euo pipefail
app=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work/uploads"
export CORV_HOME=$work/home

fail() { echo "FAIL: $*" >&2; exit 1; }
# CI runs it a second time with a busy thread on every core (scripts/busy).
source "$(dirname "$0")/load.sh"

# A loopback server that keeps the body of every request it is sent whole. A transfer that the
# process end cuts in the middle of its body (on a busy machine it can) was not taken: the server
# keeps nothing of it, as the report stays stored for a later run to send.
python3 - "$work" <<'EOF' &
import http.server, os, sys
work = sys.argv[1]
class Keep(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            return
        count = len(os.listdir(os.path.join(work, "uploads")))
        with open(os.path.join(work, "uploads", "%d.part" % count), "wb") as out:
            out.write(body)
        os.rename(os.path.join(work, "uploads", "%d.part" % count), os.path.join(work, "uploads", "%d.bin" % count))
        self.send_response(200)
        self.end_headers()
    do_GET = do_POST
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Keep)
with open(os.path.join(work, "port.part"), "w") as out:
    out.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.part"), os.path.join(work, "port"))
server.serve_forever()
EOF
server=$!
on_exit 'kill $server 2>/dev/null'
# Until the server has written its port (or has died).
until [ -f "$work/port" ]; do
  kill -0 "$server" 2>/dev/null || fail "the loopback server did not start"
  sleep 0.01
done
origin="http://127.0.0.1:$(cat "$work/port")"

# The application's resources with every service pointed at the loopback server.
cp -r "$root/resources" "$work/resources"
python3 - "$work/resources/Info.plist" "$origin" <<'EOF'
import plistlib, sys
path, origin = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    info = plistlib.load(f)
info["RodovadiruzSettingsURL"] = origin
info["ZodevozoTransportUploadURLs"] = {str(target): origin + "/upload" for target in (1000, 1001, 1002, 1003)}
host = origin[len("http://"):]
info["ZodevozoMeasurementEndpoints"] = {"scheme": "http", "configHost": host, "uploadHost": host,
                                        "uploadHostSecondFamily": host, "experimentsHost": host,
                                        "adServicesHost": host}
with open(path, "wb") as f:
    plistlib.dump(info, f)
EOF
export CORV_RESOURCES=$work/resources

reports=$CORV_HOME/Library/Caches/com.rodovadiruz.data
printf 'tap Allow Photos Access if shown\n' >"$work/short.txt"

# crash_and_send MODE [OPTIONS...]: a run whose standard output is a full pipe, so that its main
# thread blocks in its first write (before the launch handler of a session, in the middle of a
# listing), is killed by SIGSEGV from a helper process; it must die by that signal and leave a
# record naming the helper. The next run, a listing, sends the report to the loopback server.
crash_and_send() {
  local mode=$1
  shift
  rm -rf "$work/uploads" "$work/decoded"
  mkdir -p "$work/uploads"
  local outcome
  outcome=$(python3 - "$reports" "$work/$mode" "$app" "$@" <<'EOF'
import fcntl, glob, os, signal, subprocess, sys, time
reports, log, command = sys.argv[1], sys.argv[2], sys.argv[3:]
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe, filled before the run
os.set_blocking(write_end, False)
try:
    while True:
        os.write(write_end, b"x" * 512)
except BlockingIOError:
    pass
os.set_blocking(write_end, True)
env = dict(os.environ, ASAN_OPTIONS="handle_segv=0:detect_leaks=0")
pattern = reports + "/*/*/reports/active/*/metadata.crashrecord"
earlier = set(glob.glob(pattern))  # the reports of earlier runs
with open(log + ".err", "wb") as err:
    child = subprocess.Popen(command, stdout=write_end, stderr=err, env=env)


def catches_segv(pid):
    # The process's own signal dispositions: the crash reporter writes its record and installs its
    # handlers side by side, so the record alone does not say the handler is there yet.
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (signal.SIGSEGV - 1)) & 1 == 1
    except OSError:
        pass
    return False


# Until the run has written its record (its launch has begun) and catches SIGSEGV, or has ended.
while not (set(glob.glob(pattern)) - earlier and catches_segv(child.pid)) and child.poll() is None:
    time.sleep(0.01)
os.kill(child.pid, signal.SIGSEGV)
status = child.wait()
print(os.getpid(), -status)
EOF
)
  set -- $outcome
  [ "${2:-}" = 11 ] || { tail -20 "$work/$mode.err" >&2; fail "$mode: the killed run did not die by SIGSEGV (${2:-})"; }
  local record
  record=$(compgen -G "$reports/*/*/reports/active/*/signal.crashrecord" | head -1) || true
  [ -n "$record" ] || fail "$mode: no crash record"
  grep -q "\"sender_pid\":$1," "$record" || fail "$mode: the record does not name the sender: $(head -c 400 "$record")"

  "$app" >"$work/list.out" 2>"$work/list.err" || { tail -20 "$work/list.err" >&2; fail "the listing failed"; }
  grep -q "^Assets: " "$work/list.out" || fail "the listing printed no assets"
  compgen -G "$reports/*/*/reports/active/*/signal.crashrecord" >/dev/null && fail "$mode: the report was not taken up"
  # The report, once taken up, is an event of the transport: a listing that ends before its upload
  # goes out (on a busy machine the process end can come first) keeps it stored for the next run.
  # So runs follow while the report is still stored and has not arrived; a stored report that never
  # arrives, or one that is neither stored nor sent, fails.
  local bodies summary runs=1
  while :; do
    bodies=$(find "$work/uploads" -name '*.bin' | sort)
    summary='{"reports": [], "bad_lines": []}'
    [ -z "$bodies" ] || summary=$(python3 "$root/tests/sdk/crash/decode_crash_upload.py" "$work/decoded" $bodies)
    python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1])["reports"] else 1)' "$summary" && break
    # Stored: an event of the crash target (1002), on its own or in a batch whose upload failed.
    [ -n "$(find "$CORV_HOME" -type f \( -path '*/ztr_event_data/1002/*' -o -path '*/ztr_batch_data/1002-*' \) 2>/dev/null)" ] ||
      fail "$mode: the report is neither stored nor sent: $summary"
    [ "$runs" -lt 6 ] || fail "$mode: the stored report was not sent in $runs runs"
    runs=$((runs + 1))
    "$app" >"$work/list.out" 2>"$work/list.err" || { tail -20 "$work/list.err" >&2; fail "the listing failed"; }
  done
  echo "$mode: the report arrived after $runs listing run(s)"
  python3 - "$summary" "$work/decoded" "$1" <<'EOF' || fail "$mode: the uploaded report: $summary"
import json, os, sys
summary, decoded, sender = json.loads(sys.argv[1]), sys.argv[2], int(sys.argv[3])
# A transfer cut after the server took it is sent again by a later run: every copy is the report.
assert summary["reports"], summary
assert not summary["bad_lines"], summary["bad_lines"]
lines = [json.loads(line) for line in open(os.path.join(decoded, "0", "signal.crashrecord"))]
signal = next(line["signal"] for line in lines if "signal" in line)
assert signal["name"] == "SIGSEGV" and signal["sender_pid"] == sender, signal
assert any("storage" in line for line in lines)
EOF
}

crash_and_send session --script "$work/short.txt"
crash_and_send listing
echo "crash reporting passed"
