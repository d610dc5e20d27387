#!/usr/bin/env python3
"""One line per comparison from the benchmark programs' JSON output.

A comparison is a set of benchmarks whose names differ only in one path element: "ours",
"reference", and optionally further yardsticks named "reference_<label>" (the logging benchmark's
autocommit line, for one). Each side ran several times (--benchmark_repetitions); the line gives
each side's median and minimum seconds per iteration, the ratio of the medians, and the goal where
one is set:
    <name> ours=<median> (min <minimum>) reference=<median> (min <minimum>) ratio=<ours/reference> [goal]
Where the benchmarks count CPU seconds ("cpu_s"), the medians of those follow on the same line,
with their ratio, the instruction counts where a benchmark gives them ("instructions", counted
once by callgrind), and the peak resident memory ("peak_mib"), which a row may have a bound on. A row one of whose sides did not run prints why, and no ratio. A goal may be stated in CPU seconds; it is then also given as a ratio to its
yardstick when the yardstick ran. A goal whose row did not run (skipped, failed, or absent from the
output) is NOT RUN, and the closing "goals missed" line names it. In the quick mode
(CORV_BENCH_QUICK) the inputs are tiny and no goal is judged.

A row that ended with an error did not run where its input is missing on this machine (its error
starts with MISSING_INPUT, the words of bench/support/BenchProcess.h); any other error is a run or
a check that FAILED, and the closing "rows failed" line names it, and the summary exits with status 1.
"""
import json
import os
import re
import statistics
import sys

# Path elements the benchmark library adds for a benchmark's options; they name no comparison.
DECORATION = re.compile(r"^(iterations|repeats|threads|min_time|min_warmup_time):|^(real_time|manual_time|process_time)$")
SIDE = re.compile(r"^(ours|reference(?:_\w+)?)$")

SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

# How a row whose input is missing on this machine starts its error (kBenchMissingInput).
MISSING_INPUT = "missing on this machine: "

# The speed goals: (row, name pattern, kind, bound). "ratio": the median ratio ours/reference in wall
# time at most bound; "cpu-ratio": the same over the CPU seconds' medians; "cpu-seconds": ours' CPU
# median at most bound seconds (also shown as a ratio to the reference, its yardstick, when there is
# one). Every row of a goal is expected to run; "row" names the goal when none did.
GOALS = [
    ("MainJobListing first", r"^MainJobListing/[^/]+/first$", "ratio", 1.5),
    ("MainJobListing again", r"^MainJobListing/[^/]+/again$", "ratio", 1.0),
    ("EventLog", r"^EventLog/\d+$", "cpu-ratio", 4.0),
    ("SaveJob jpeg", r"^SaveJob/jpeg_", "ratio", 1.2),
    ("SaveJob heif", r"^SaveJob/heif", "ratio", 1.5),
    ("MessagesBatchEncodeDecode", r"^MessagesBatchEncodeDecode$", "ratio", 1.0),
    ("MessagesBatchDecodeRead", r"^MessagesBatchDecodeRead$", "ratio", 1.0),
    ("StartupCPU", r"^StartupCPU/(empty|one_photo|launch)(/again)?$", "cpu-ratio", 2.0),
    ("RemoveGpsSession", r"^RemoveGpsSession/", "cpu-ratio", 1.5),
    ("StartupCPU 1000 photos", r"^StartupCPU/1000_photos(/again)?$", "cpu-ratio", 1.5),
    ("AnswerDecode 1M keys", r"^AnswerDecode/1000000$", "cpu-ratio", 1.0),
    ("CrashCapture recovered faults", r"^CrashCapture/recovered_faults_1000", "ratio", 10.0),
]
# ours' medians over the group named by the pattern's first group stay within bound of each other
# (max/min - 1): of the instructions where the rows count them, else of the CPU time, else of the
# wall time; the line says which.
FLAT = [(r"^(EventLog)/\d+$", 0.2)]
# ours' median peak resident memory ("peak_mib", MiB) at most bound; a row of the pattern that ran
# without the counter has not met it.
PEAKS = [(r"^RemoveGpsSession/", 60)]


def median(values):
    return statistics.median(values) if values else None


def quick():
    return os.environ.get("CORV_BENCH_QUICK", "0") not in ("", "0")


def goal_for(key):
    for goal in GOALS:
        if re.search(goal[1], key):
            return goal
    return None


def read_runs(paths):
    """Every comparison's sides in the order first seen, why a row did not run, and the rows that failed."""
    order, pairs, errors, failed = [], {}, {}, []
    for path in paths:
        try:
            with open(path) as handle:
                report = json.load(handle)
        except (OSError, ValueError):
            continue
        for run in report.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration":
                continue
            parts = [p for p in run["name"].split("/") if not DECORATION.match(p)]
            side = next((p for p in parts if SIDE.match(p)), None)
            message = run.get("error_message", "failed") if run.get("error_occurred") else None
            if message is not None and not message.startswith(MISSING_INPUT):
                failed.append("/".join(parts))  # a row of a comparison or not
            if side is None:
                continue
            key = "/".join(p for p in parts if p != side)
            if key not in pairs:
                pairs[key] = {}
                order.append(key)
            if message is not None:
                # A further yardstick that did not run is left out of its line; ours or the
                # reference that did not run leaves the line without figures.
                if side in ("ours", "reference"):
                    errors.setdefault(key, (side, message))
                continue
            unit = SECONDS.get(run.get("time_unit", "ns"), 1e-9)
            entry = pairs[key].setdefault(side, {"seconds": [], "cpu": [], "instructions": [], "peak": []})
            entry["seconds"].append(run["real_time"] * unit)
            if "cpu_s" in run:
                entry["cpu"].append(run["cpu_s"])
            if run.get("instructions"):
                entry["instructions"].append(run["instructions"])
            if "peak_mib" in run:
                entry["peak"].append(run["peak_mib"])
    return order, pairs, errors, failed


def text(value):
    return "-" if value is None else "%.6g" % value


def ratio_of(a, b):
    return None if a is None or not b else a / b


def judge(goal, ours, reference):
    """The goal's text and whether it was met; None when its values are missing."""
    _, _, kind, bound = goal
    if kind == "ratio":
        value, label = ratio_of(median(ours["seconds"]), median(reference["seconds"])), "ratio"
    elif kind == "cpu-ratio":
        value, label = ratio_of(median(ours["cpu"]), median(reference["cpu"])), "cpu ratio"
    else:
        value, label = median(ours["cpu"]) if ours["cpu"] else median(ours["seconds"]), "cpu s"
    if value is None:
        return None
    met = value <= bound
    return "goal %s<=%g %s" % (label, bound, "met" if met else "MISSED"), met


def main(paths):
    order, pairs, errors, failed = read_runs(paths)
    judged = not quick()
    missed, medians, goals_seen = [], {}, set()
    empty = {"seconds": [], "cpu": [], "instructions": [], "peak": []}
    for key in order:
        sides = pairs[key]
        ours, reference = sides.get("ours", empty), sides.get("reference", empty)
        ours_median, reference_median = median(ours["seconds"]), median(reference["seconds"])
        # What the flatness is judged on: instructions where the rows count them, else CPU time
        # (the wall time of a shared machine strays by half from run to run).
        if ours["instructions"]:
            medians[key] = (median(ours["instructions"]), "instructions")
        elif ours["cpu"]:
            medians[key] = (median(ours["cpu"]), "cpu medians")
        else:
            medians[key] = (ours_median, "wall medians")
        goal = goal_for(key) if judged else None
        if key in errors:
            # A row one of whose sides did not run has no ratio: the other side's figures alone.
            side, message = errors[key]
            verdict = "did not run" if message.startswith(MISSING_INPUT) else "FAILED"
            line = "%s (%s: %s: %s)" % (key, verdict, side, message)
            if goal:
                goals_seen.add(goal[0])
                line += " goal NOT RUN"
                missed.append(key + " NOT RUN")
            print(line)
            continue
        ratio = ratio_of(ours_median, reference_median)
        line = "%s ours=%s (min %s) reference=%s (min %s) ratio=%s" % (
            key, text(ours_median), text(min(ours["seconds"], default=None)), text(reference_median),
            text(min(reference["seconds"], default=None)), "-" if ratio is None else "%.3g" % ratio)
        if ours["cpu"] or reference["cpu"]:
            cpu_ratio = ratio_of(median(ours["cpu"]), median(reference["cpu"]))
            line += " cpu: ours=%s reference=%s ratio=%s" % (
                text(median(ours["cpu"])), text(median(reference["cpu"])),
                "-" if cpu_ratio is None else "%.3g" % cpu_ratio)
        for side in sorted(s for s in sides if s.startswith("reference_")):
            label, other = side[len("reference_"):], sides[side]
            line += " %s=%s ratio=%s" % (label, text(median(other["seconds"])),
                                         text(ratio_of(ours_median, median(other["seconds"]))))
            if other["cpu"] and ours["cpu"]:
                line += " cpu ratio=%s" % text(ratio_of(median(ours["cpu"]), median(other["cpu"])))
        if ours.get("instructions") and reference.get("instructions"):
            line += " instructions: ours=%.4g reference=%.4g ratio=%.3g" % (
                median(ours["instructions"]), median(reference["instructions"]),
                median(ours["instructions"]) / median(reference["instructions"]))
        if ours["peak"] or reference["peak"]:
            line += " peak MiB: ours=%s reference=%s" % (text(median(ours["peak"])), text(median(reference["peak"])))
        for pattern, bound in PEAKS if judged else []:
            if re.search(pattern, key):
                met = bool(ours["peak"]) and median(ours["peak"]) <= bound
                line += " goal peak<=%g MiB %s" % (bound, "met" if met else "MISSED")
                if not met:
                    missed.append(key + " peak")
        if goal:
            goals_seen.add(goal[0])
            verdict = judge(goal, ours, reference)
            if verdict is None:
                line += " goal NOT RUN (no result)"
                missed.append(key + " NOT RUN")
            else:
                line += " " + verdict[0]
                if not verdict[1]:
                    missed.append(key)
        print(line)
    if judged:
        for row, _, _, _ in GOALS:
            if row not in goals_seen:
                print("%s NOT RUN" % row)
                missed.append(row + " NOT RUN")
    for pattern, bound in FLAT if judged else []:
        groups = {}
        for key, (value, measure) in medians.items():
            found = re.search(pattern, key)
            if found and value:
                groups.setdefault((found.group(1), measure), []).append(value)
        for (name, measure), values in groups.items():
            if len(values) < 2:
                continue
            spread = max(values) / min(values) - 1
            verdict = "met" if spread <= bound else "MISSED"
            print("%s flat: ours' %s spread %.0f%% goal <=%.0f%% %s" % (name, measure, spread * 100, bound * 100, verdict))
            if spread > bound:
                missed.append(name + " flat")
    if missed:
        print("goals missed: " + ", ".join(missed))
    if failed:
        print("rows failed: " + ", ".join(dict.fromkeys(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
