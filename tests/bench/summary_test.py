#!/usr/bin/env python3
"""bench/summary.py on planted benchmark outputs: goals met and missed, rows that did not run or
failed, CPU goals against their yardsticks and second references.

  summary_test.py --summary <bench/summary.py> [unittest arguments]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

SUMMARY = None
MISSING = "missing on this machine: "


def run(name, seconds, cpu=None, error=None, instructions=None, peak=None):
    entry = {"name": name, "run_type": "iteration", "real_time": seconds * 1000, "time_unit": "ms"}
    if cpu is not None:
        entry["cpu_s"] = cpu
    if peak is not None:
        entry["peak_mib"] = peak
    if instructions is not None:
        entry["instructions"] = instructions
    if error:
        entry.update({"error_occurred": True, "error_message": error})
    return entry


# One run of every goal's rows, each met, so that a case changes only what it is about.
def all_met():
    runs = []
    for kind in ("real", "synthetic"):
        for when in ("first", "again"):
            runs += [run("MainJobListing/%s/%s/ours" % (kind, when), 0.9),
                     run("MainJobListing/%s/%s/reference" % (kind, when), 1.0)]
    for rows in (1000, 10000, 100000):
        runs += [run("EventLog/ours/%d" % rows, 0.03, cpu=0.03),
                 run("EventLog/reference/%d" % rows, 0.01, cpu=0.01),
                 run("EventLog/reference_autocommit/%d" % rows, 0.05, cpu=0.04)]
    for name in ("SaveJob/jpeg_640x480", "SaveJob/jpeg_24mp", "SaveJob/heif_4608x3456"):
        runs += [run(name + "/ours", 1.0), run(name + "/reference", 1.0)]
    runs += [run("RemoveGpsSession/jpeg_24mp/ours", 0.5, cpu=0.4, peak=40),
             run("RemoveGpsSession/jpeg_24mp/reference", 0.4, cpu=0.4, peak=3)]
    for name in ("MessagesBatchEncodeDecode", "MessagesBatchDecodeRead"):
        runs += [run(name + "/ours", 0.5), run(name + "/reference", 1.0)]
    for start in ("empty", "empty/again", "one_photo", "launch", "1000_photos", "1000_photos/again"):
        runs += [run("StartupCPU/%s/ours" % start, 0.05, cpu=0.05, instructions=9e6),
                 run("StartupCPU/%s/reference" % start, 0.04, cpu=0.04, instructions=5e6)]
    runs += [run("AnswerDecode/ours/1000000", 0.3, cpu=0.3), run("AnswerDecode/reference/1000000", 0.4, cpu=0.4)]
    for name in ("CrashCapture/recovered_faults_1000", "CrashCapture/recovered_faults_1000_beside_100_blocking_threads"):
        runs += [run(name + "/ours", 0.04), run(name + "/reference", 0.02)]
    return runs


def replace(runs, name, **changes):
    return [run(name, **changes) if entry["name"] == name else entry for entry in runs]


class SummaryTest(unittest.TestCase):
    def summarize(self, runs, quick=False, status=0):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "out.json")
            with open(path, "w") as handle:
                json.dump({"benchmarks": runs}, handle)
            env = dict(os.environ, CORV_BENCH_QUICK="1" if quick else "0")
            done = subprocess.run([sys.executable, SUMMARY, path], env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, status, done.stdout + done.stderr)
            return done.stdout

    def line(self, output, prefix):
        found = [l for l in output.splitlines() if l.startswith(prefix + " ")]
        self.assertEqual(len(found), 1, output)
        return found[0]

    def test_all_met_names_no_missed_goal(self):
        output = self.summarize(all_met())
        self.assertNotIn("goals missed", output)
        self.assertNotIn("NOT RUN", output)
        self.assertIn("goal cpu ratio<=4 met", self.line(output, "EventLog/1000"))

    def test_rows_that_did_not_run_are_named(self):
        cases = [
            # a row skipped with an error, one side missing, and a whole goal absent from the output
            ("skipped", replace(all_met(), "SaveJob/heif_4608x3456/ours", seconds=0, error=MISSING + "the corpus"),
             "SaveJob/heif_4608x3456", "SaveJob/heif_4608x3456 NOT RUN"),
            ("one side", [r for r in all_met() if r["name"] != "MessagesBatchDecodeRead/reference"],
             "MessagesBatchDecodeRead", "MessagesBatchDecodeRead NOT RUN"),
            ("absent", [r for r in all_met() if not r["name"].startswith("StartupCPU")],
             None, "StartupCPU NOT RUN"),
        ]
        for label, runs, row, named in cases:
            with self.subTest(label):
                output = self.summarize(runs)
                if row:
                    self.assertIn("goal NOT RUN", self.line(output, row))
                missed = [l for l in output.splitlines() if l.startswith("goals missed: ")]
                self.assertEqual(len(missed), 1, output)
                self.assertIn(named, missed[0])

    def test_cpu_goals_against_their_yardsticks(self):
        # Logging is judged on CPU against the one-transaction floor, whatever the wall times say;
        # the autocommit line is shown beside it.
        runs = replace(all_met(), "EventLog/ours/10000", seconds=0.02, cpu=0.06)
        line = self.line(self.summarize(runs), "EventLog/10000")
        self.assertIn("goal cpu ratio<=4 MISSED", line)
        self.assertIn("autocommit=0.05 ratio=0.4 cpu ratio=1.5", line)
        # A start-up is judged on CPU against exiv2 on the same photos, with callgrind's counts beside;
        # 1,000 photos have a goal of their own.
        runs = replace(all_met(), "StartupCPU/one_photo/ours", seconds=0.1, cpu=0.2, instructions=2e7)
        line = self.line(self.summarize(runs), "StartupCPU/one_photo")
        self.assertIn("cpu: ours=0.2 reference=0.04 ratio=5", line)
        self.assertIn("instructions: ours=2e+07 reference=5e+06 ratio=4", line)
        self.assertIn("goal cpu ratio<=2 MISSED", line)
        line = self.line(self.summarize(all_met()), "StartupCPU/1000_photos/again")
        self.assertIn("goal cpu ratio<=1.5 met", line)

    def test_session_peak_memory_has_a_bound(self):
        # The session's peak resident memory is judged beside its CPU, and a run that did not count
        # it has not met the bound.
        name = "RemoveGpsSession/jpeg_24mp/ours"
        for label, runs, verdict in [
                ("met", all_met(), "goal peak<=60 MiB met"),
                ("over", replace(all_met(), name, seconds=0.5, cpu=0.4, peak=83), "goal peak<=60 MiB MISSED"),
                ("uncounted", replace(all_met(), name, seconds=0.5, cpu=0.4), "goal peak<=60 MiB MISSED")]:
            with self.subTest(label):
                output = self.summarize(runs)
                line = self.line(output, "RemoveGpsSession/jpeg_24mp")
                self.assertIn(verdict, line)
                self.assertIn("goal cpu ratio<=1.5 met", line)
                self.assertEqual("goals missed" in output, label != "met", output)

    def test_flat_spread_and_quick_mode(self):
        # The spread is judged on the instructions where counted, else on the CPU time: a wall
        # time that strays with the machine's load is not what the goal is about.
        name = "EventLog/ours/100000"
        for label, runs, verdict in [
                ("cpu", replace(all_met(), name, seconds=0.03, cpu=0.045), "cpu medians spread 50% goal <=20% MISSED"),
                ("wall only strays", replace(all_met(), name, seconds=0.045, cpu=0.03),
                 "cpu medians spread 0% goal <=20% met"),
                ("instructions", [run(e["name"], e["real_time"] / 1000, cpu=e.get("cpu_s"),
                                      instructions=(35e6 if e["name"] == name else 30e6))
                                  if e["name"].startswith("EventLog/ours/") else e
                                  for e in replace(all_met(), name, seconds=0.03, cpu=0.045)],
                 "instructions spread 17% goal <=20% met")]:
            with self.subTest(label):
                output = self.summarize(runs)
                self.assertIn("EventLog flat: ours' " + verdict, output)
                last = output.splitlines()[-1]
                self.assertEqual(last.startswith("goals missed") and "EventLog flat" in last, verdict.endswith("MISSED"),
                                 output)
        runs = replace(all_met(), name, seconds=0.03, cpu=0.045)
        # Tiny inputs judge nothing, and a row that did not run is no missed goal there.
        output = self.summarize(replace(runs, "SaveJob/jpeg_24mp/ours", seconds=0, error=MISSING + "cjpeg"), quick=True)
        self.assertNotIn("goal", output.replace("goals", ""))
        self.assertNotIn("goals missed", output)

    def test_a_row_that_did_not_run_prints_no_ratio(self):
        # With or without a goal: the side that ran gives no ratio against nothing.
        crash = [run("CrashCapture/stop_20_threads/ours", 0, error=MISSING + "ptrace"),
                 run("CrashCapture/stop_20_threads/reference", 0.002)]
        for label, runs, row in [
                ("no goal", all_met() + crash, "CrashCapture/stop_20_threads"),
                ("goal", replace(all_met(), "StartupCPU/launch/ours", seconds=0, error=MISSING + "a screen"),
                 "StartupCPU/launch")]:
            with self.subTest(label):
                line = self.line(self.summarize(runs), row)
                self.assertIn("did not run: ", line)
                self.assertNotIn("ratio", line)

    def test_a_row_whose_check_failed_fails_the_summary(self):
        # Only a missing input is a row that did not run; any other error (a check before timing, a
        # failed run) is named and fails the summary, in the quick mode too, whichever side or
        # yardstick it is, and whether the row belongs to a comparison or not.
        missing = replace(all_met(), "SaveJob/jpeg_24mp/ours", seconds=0, error=MISSING + "/usr/bin/cjpeg")
        for label, runs, row, named in [
                ("ours", replace(all_met(), "SaveJob/jpeg_24mp/ours", seconds=0,
                                 error="the sides' copies differ (see the log)"),
                 "SaveJob/jpeg_24mp", "SaveJob/jpeg_24mp/ours"),
                ("reference", replace(all_met(), "EventLog/reference/1000", seconds=0, error="the child process failed"),
                 "EventLog/1000", "EventLog/reference/1000"),
                ("yardstick", all_met() + [run("EventLog/reference_other/1000", 0, error="the child process failed")],
                 None, "EventLog/reference_other/1000"),
                ("no comparison", missing + [run("ScriptEvent/Statements", 0, error="ended with an error")],
                 None, "ScriptEvent/Statements"),
                ("beside a missing input", missing + [run("FlatFileStore/ours", 0, error="write failed"),
                                                      run("FlatFileStore/reference", 0.001)],
                 "FlatFileStore", "FlatFileStore/ours")]:
            for quick in (False, True):
                with self.subTest(label, quick=quick):
                    output = self.summarize(runs, quick=quick, status=1)
                    if row:
                        self.assertIn("(FAILED: ", self.line(output, row))
                    self.assertEqual(output.splitlines()[-1], "rows failed: " + named, output)
        # A missing input alone fails nothing.
        output = self.summarize(missing, quick=True)
        self.assertIn("(did not run: ours: " + MISSING, self.line(output, "SaveJob/jpeg_24mp"))
        self.assertNotIn("rows failed", output)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--summary", required=True)
    known, rest = parser.parse_known_args()
    SUMMARY = known.summary
    unittest.main(argv=[sys.argv[0]] + rest)
