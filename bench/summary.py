#!/usr/bin/env python3
"""One line per comparison from the benchmark programs' JSON output.

A comparison is a pair of benchmarks whose names differ only in one path element, "ours" or
"reference". Each side ran several times (--benchmark_repetitions); the line gives each side's
median and minimum seconds per iteration, the ratio of the medians, and the goal where one is set:
    <name> ours=<median> (min <minimum>) reference=<median> (min <minimum>) ratio=<ours/reference> [goal]
A benchmark without its partner gets its own median and minimum, and a goal of its own seconds where
one is set (StartupCPU: CPU seconds). Where the benchmarks count CPU seconds ("cpu_s"), the medians of
those follow on the same line. In the quick mode (CORV_BENCH_QUICK) the inputs are tiny and no goal
is judged.
"""
import json
import os
import re
import statistics
import sys

# Path elements the benchmark library adds for a benchmark's options; they name no comparison.
DECORATION = re.compile(r"^(iterations|repeats|threads|min_time|min_warmup_time):|^(real_time|manual_time|process_time)$")

SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

# The speed goals: (name pattern, kind, bound). "ratio": the median ratio ours/reference at most
# bound; "seconds": ours' median at most bound seconds; "flat": ours' medians over the group named
# by the pattern's first group stay within bound of each other (max/min - 1).
GOALS = [
    (r"^MainJobListing/", "ratio", 1.5),
    (r"^EventLog/", "ratio", 2.0),
    (r"^SaveJob/jpeg_", "ratio", 1.2),
    (r"^SaveJob/heif", "ratio", 1.5),
    (r"^MessagesBatchEncodeDecode$", "ratio", 1.0),
    (r"^StartupCPU$", "seconds", 0.15),
]
FLAT = [(r"^(EventLog)/\d+$", 0.2)]


def median(values):
    return statistics.median(values) if values else None


def quick():
    return os.environ.get("CORV_BENCH_QUICK", "0") not in ("", "0")


def goal_for(key):
    if quick():
        return None
    for pattern, kind, bound in GOALS:
        if re.search(pattern, key):
            return kind, bound
    return None


def main(paths):
    order = []
    pairs = {}
    for path in paths:
        try:
            with open(path) as handle:
                report = json.load(handle)
        except (OSError, ValueError):
            continue
        for run in report.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
                continue
            parts = [p for p in run["name"].split("/") if not DECORATION.match(p)]
            side = next((p for p in parts if p in ("ours", "reference")), None)
            if side is None:
                continue
            key = "/".join(p for p in parts if p != side)
            if key not in pairs:
                pairs[key] = {}
                order.append(key)
            unit = SECONDS.get(run.get("time_unit", "ns"), 1e-9)
            entry = pairs[key].setdefault(side, {"seconds": [], "cpu": []})
            entry["seconds"].append(run["real_time"] * unit)
            if "cpu_s" in run:
                entry["cpu"].append(run["cpu_s"])
    text = lambda v: "-" if v is None else "%.6g" % v
    missed = []
    medians = {}
    for key in order:
        sides = pairs[key]
        ours = sides.get("ours", {"seconds": [], "cpu": []})
        reference = sides.get("reference", {"seconds": [], "cpu": []})
        ours_median, reference_median = median(ours["seconds"]), median(reference["seconds"])
        medians[key] = ours_median
        ratio = None if ours_median is None or not reference_median else ours_median / reference_median
        line = "%s ours=%s (min %s) reference=%s (min %s) ratio=%s" % (
            key, text(ours_median), text(min(ours["seconds"], default=None)), text(reference_median),
            text(min(reference["seconds"], default=None)), "-" if ratio is None else "%.3g" % ratio)
        if ours["cpu"] or reference["cpu"]:
            line += " cpu: ours=%s reference=%s" % (text(median(ours["cpu"])), text(median(reference["cpu"])))
        goal = goal_for(key)
        if goal:
            kind, bound = goal
            value = ratio if kind == "ratio" else ours_median
            if value is not None:
                met = value <= bound
                line += " goal %s<=%g %s" % ("ratio" if kind == "ratio" else "s", bound, "met" if met else "MISSED")
                if not met:
                    missed.append(key)
        print(line)
    for pattern, bound in [] if quick() else FLAT:
        groups = {}
        for key, value in medians.items():
            found = re.search(pattern, key)
            if found and value:
                groups.setdefault(found.group(1), []).append(value)
        for name, values in groups.items():
            if len(values) < 2:
                continue
            spread = max(values) / min(values) - 1
            verdict = "met" if spread <= bound else "MISSED"
            print("%s flat: ours' medians spread %.0f%% goal <=%.0f%% %s" % (name, spread * 100, bound * 100, verdict))
            if spread > bound:
                missed.append(name + " flat")
    if missed:
        print("goals missed: " + ", ".join(missed))


if __name__ == "__main__":
    main(sys.argv[1:])
