#!/usr/bin/env python3
"""The benchmark programs' exit status: a row whose check or run failed fails the program (and is
named on its error output); a row whose input is missing on this machine does not.

  row_errors_test.py --program <BenchRowErrorProgram> [unittest arguments]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None


class RowErrorsTest(unittest.TestCase):
    def test_exit_status_by_rows(self):
        for rows, status in [
                (["Ran"], 0),
                (["Ran", "MissingInput"], 0),
                (["CheckFailed"], 1),
                (["Ran", "MissingInput", "CheckFailed"], 1),
        ]:
            with self.subTest(rows), tempfile.TemporaryDirectory() as home:
                out = os.path.join(home, "out.json")
                done = subprocess.run([PROGRAM, "--benchmark_filter=^(%s)/" % "|".join(rows), "--benchmark_out=" + out,
                                       "--benchmark_out_format=json"], env=dict(os.environ, CORV_HOME=home),
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                failed = "bench: failed: CheckFailed/iterations:1: the sides did not do the same work"
                self.assertEqual(failed in done.stderr, status == 1, done.stderr)
                self.assertNotIn("bench: failed: MissingInput", done.stderr)
                # Every row ran and the file reporter wrote it, the errored ones with their errors.
                with open(out) as handle:
                    written = json.load(handle)["benchmarks"]
                self.assertEqual(sorted(run["name"].split("/")[0] for run in written), sorted(rows))
                self.assertEqual(sorted(run["name"].split("/")[0] for run in written if run.get("error_occurred")),
                                 sorted(set(rows) - {"Ran"}))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    known, rest = parser.parse_known_args()
    PROGRAM = known.program
    unittest.main(argv=[sys.argv[0]] + rest)
