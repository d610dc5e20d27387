#!/usr/bin/env python3
"""Remakes app/StartupText.order: the functions of the program that a start runs, which the release
build's link places together at the start of the program's code (the start then maps only that range
in advance, platform/kernel/ProgramText.cpp).

usage: scripts/startup_text_order.py [PROGRAM] [ORDER_FILE]
  PROGRAM     the release program (default build/bench/app/corvantis)
  ORDER_FILE  where to write (default app/StartupText.order)

Runs the program under valgrind's callgrind on the starts the user makes: an empty library, on a
fresh home and again on the same home; a library of one photo (made by cjpeg and exiftool, with Exif,
GPS, IPTC and XMP values), listed on a fresh home and then launched (--launch) on that home. Lists the
functions of the program that any run called, in the order of a walk of their call graph from its
roots (each function's callees by the number of calls, most first), the runs' in the order above.
Without cjpeg or exiftool only the empty library's starts are profiled. Remake it by hand when the
start changes: a stale list only orders less well.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

FIRST = "_Z23ProgramTextMapInAdvancev"  # maps the range: runs first, from the pre-initialization list
LAST = "_Z19ProgramTextStartEndv"  # its address ends the range


def program_functions(program):
    """The names of the functions the program defines (local ones included)."""
    out = subprocess.run(["nm", "--defined-only", program], check=True, capture_output=True, text=True).stdout
    return {fields[2] for fields in (line.split() for line in out.splitlines())
            if len(fields) == 3 and fields[1] in "tTwWiI"}


def profile(program, home, library, out, *options):
    env = dict(os.environ, CORV_HOME=home)
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                    "--compress-pos=no", "--callgrind-out-file=" + out, program, "--library", library, *options],
                   check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_photo(path):
    """A 640x480 photo with the metadata a camera writes, made by the tools; False without them."""
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6\n640 480\n255\n" + bytes((x * 7 + y * 3 + c * 40) % 256
                                              for y in range(480) for x in range(640) for c in range(3)))
    try:
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", path, ppm], check=True, capture_output=True)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Maker", "-Model=Model",
                        "-DateTimeOriginal=2021:05:10 12:34:56", "-FNumber=2.8", "-ISO=200",
                        "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-GPSLongitude=2.25", "-GPSLongitudeRef=E",
                        "-IPTC:Keywords=photo", "-XMP-dc:Title=Photo", path], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return False
    finally:
        os.remove(ppm)
    return True


def call_graph(path, program):
    """(calls[caller][callee] = count, first-seen order) of the program's functions."""
    calls = collections.defaultdict(collections.Counter)
    seen = {}
    real = os.path.realpath(program)
    obj = cobj = fn = cfn = None
    pending_call = None
    strip = re.compile(r"'\d+$")
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                obj = cobj = os.path.realpath(line[3:])
            elif line.startswith("fn="):
                fn = strip.sub("", line[3:]) if obj == real else None
                cobj = obj
                if fn: seen.setdefault(fn, len(seen))
            elif line.startswith("cob="):
                cobj = os.path.realpath(line[4:])
            elif line.startswith("cfn="):
                cfn = strip.sub("", line[4:]) if cobj == real else None
            elif line.startswith("calls="):
                pending_call = int(line[6:].split()[0])
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if pending_call is not None:
                    if fn and cfn:
                        calls[fn][cfn] += pending_call
                    if cfn: seen.setdefault(cfn, len(seen))
                    pending_call = None
                    cfn = None
                    cobj = obj
    return calls, seen


def order(graphs, defined):
    calls = collections.defaultdict(collections.Counter)
    for g_calls, _ in graphs:
        for caller, callees in g_calls.items():
            calls[caller].update(callees)
    ran = [fn for _, seen in graphs for fn in sorted(seen, key=seen.get)]
    called = {callee for callees in calls.values() for callee in callees}
    roots = [fn for fn in dict.fromkeys(ran) if fn not in called]
    listed, result = set(), []
    for root in roots + list(dict.fromkeys(ran)):
        stack = [root]
        while stack:
            fn = stack.pop()
            if fn in listed: continue
            listed.add(fn)
            result.append(fn)
            # Pushed least called first, so that the most called is walked next.
            stack.extend(sorted((c for c in calls[fn] if c not in listed), key=lambda c: (calls[fn][c], c)))
    return [fn for fn in result if fn in defined and fn not in (FIRST, LAST)]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench/app/corvantis")
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "app/StartupText.order")
    defined = program_functions(program)
    for name in (FIRST, LAST):
        if name not in defined:
            sys.exit(f"{program} defines no {name}")
    with tempfile.TemporaryDirectory() as work:
        library = os.path.join(work, "empty")
        os.mkdir(library)
        runs = [("fresh", "home", library), ("again", "home", library)]
        one = os.path.join(work, "one")
        os.mkdir(one)
        if make_photo(os.path.join(one, "photo.jpg")):
            runs += [("one", "home-one", one), ("launch", "home-one", one, "--launch")]
        else:
            print("cjpeg or exiftool failed: only the empty library's starts are profiled", file=sys.stderr)
        graphs = []
        for name, home, folder, *options in runs:
            out = os.path.join(work, name + ".callgrind")
            profile(program, os.path.join(work, home), folder, out, *options)
            graphs.append(call_graph(out, program))
    names = order(graphs, defined)
    with open(target, "w") as f:
        f.write("# The functions a start runs, placed first in the release program's code (made by\n"
                "# scripts/startup_text_order.py; the first and the last bound the range mapped in advance).\n")
        f.write("\n".join([FIRST] + names + [LAST]) + "\n")
    print(f"{target}: {len(names) + 2} functions")


if __name__ == "__main__":
    main()
