#!/usr/bin/env python3
"""One line per comparison from the benchmark programs' JSON output.

A comparison is a pair of benchmarks whose names differ only in one path element, "ours" or
"reference"; the line gives the seconds of one iteration of each and their ratio:
    <name> ours=<seconds> reference=<seconds> ratio=<ours/reference>
A benchmark without its partner gets a line with the missing side shown as "-". A benchmark run
several times (--benchmark_repetitions) counts with its fastest run: on a shared machine the slower
runs are those that other work or a slower core disturbed.
"""
import json
import re
import sys

# Path elements the benchmark library adds for a benchmark's options; they name no comparison.
DECORATION = re.compile(r"^(iterations|repeats|threads|min_time|min_warmup_time):|^(real_time|manual_time|process_time)$")

SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def fastest(runs):
    return min(runs) if runs else None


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
            seconds = run["real_time"] * SECONDS.get(run.get("time_unit", "ns"), 1e-9)
            pairs[key].setdefault(side, []).append(seconds)
    for key in order:
        ours = fastest(pairs[key].get("ours"))
        reference = fastest(pairs[key].get("reference"))
        text = lambda v: "-" if v is None else "%.6g" % v
        ratio = "-" if ours is None or not reference else "%.3g" % (ours / reference)
        print("%s ours=%s reference=%s ratio=%s" % (key, text(ours), text(reference), ratio))


if __name__ == "__main__":
    main(sys.argv[1:])
