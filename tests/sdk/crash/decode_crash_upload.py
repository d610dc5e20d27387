#!/usr/bin/env python3
"""Reads the bodies the crash reporter's transport uploaded and takes out the crash reports.

Usage: decode_crash_upload.py OUT BODY...
       decode_crash_upload.py --lines FILE...   (only the line check below, of files on disk)

Each BODY (gzip or plain) is a batched log request: field 1 holds the log requests, each with its
log source in field 2 and its events in field 3; an event's payload is field 6. Every payload of
log source 1206 is a crash report: its field 10 holds the files, each with the name in field 1 and
the contents in field 2. The files of the n-th report are written to OUT/<n>/<name>.

Prints one JSON object: {"reports": [{"files": {name: size}, "app_id": ..., "platform": ...}],
"bad_lines": ["<report>/<name>:<line>: <reason>"]}, where a bad line is a line of a record file
(".crashrecord" or ".symbolicated") that is not a JSON object, or a file that does not end with a
newline. Written from the protocol-buffer wire format alone, without the reporter's own code.
"""
import gzip
import json
import os
import sys

CRASH_LOG_SOURCE = 1206


def varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def fields(data):
    """Yields (number, wire type, value) of a message: ints for varints, bytes for the rest."""
    at = 0
    while at < len(data):
        key, at = varint(data, at)
        number, kind = key >> 3, key & 7
        if kind == 0:
            value, at = varint(data, at)
        elif kind == 1:
            value, at = data[at:at + 8], at + 8
        elif kind == 2:
            length, at = varint(data, at)
            value, at = data[at:at + length], at + length
            if at > len(data):
                raise ValueError("length past the end of the message")
        elif kind == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError("wire type %d" % kind)
        yield number, kind, value


def crash_reports(body):
    if body[:2] == b"\x1f\x8b":
        body = gzip.decompress(body)
    for number, kind, request in fields(body):
        if number != 1 or kind != 2:
            continue
        source = None
        events = []
        for n, k, value in fields(request):
            if n == 2 and k == 0:
                source = value
            elif n == 3 and k == 2:
                events.append(value)
        if source != CRASH_LOG_SOURCE:
            continue
        for event in events:
            for n, k, value in fields(event):
                if n == 6 and k == 2:
                    yield value


def bad_lines(label, contents):
    """The complaints about a record file: a line that is not a JSON object, no final newline."""
    found = []
    if contents and not contents.endswith(b"\n"):
        found.append("%s: no newline at the end" % label)
    for number, line in enumerate(contents.split(b"\n")[:-1], 1):
        try:
            parsed = json.loads(line.decode("utf-8"))
            if not isinstance(parsed, dict):
                raise ValueError("not an object")
        except ValueError as error:
            found.append("%s:%d: %s" % (label, number, error))
    return found


def main():
    if sys.argv[1] == "--lines":
        found = []
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                found += bad_lines(path, f.read())
        json.dump({"bad_lines": found}, sys.stdout)
        return
    out = sys.argv[1]
    summary = {"reports": [], "bad_lines": []}
    index = 0
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            body = f.read()
        for report in crash_reports(body):
            folder = os.path.join(out, str(index))
            os.makedirs(folder, exist_ok=True)
            entry = {"files": {}, "app_id": None, "platform": None}
            for number, kind, value in fields(report):
                if number == 3 and kind == 2:
                    entry["app_id"] = value.decode("utf-8", "replace")
                elif number == 4 and kind == 0:
                    entry["platform"] = value
                elif number == 10 and kind == 2:
                    for n, k, item in fields(value):
                        if n != 1 or k != 2:
                            continue
                        name, contents = None, b""
                        for fn, fk, fv in fields(item):
                            if fn == 1 and fk == 2:
                                name = fv.decode("utf-8")
                            elif fn == 2 and fk == 2:
                                contents = fv
                        if name is None or os.path.basename(name) != name or name in (".", ".."):
                            summary["bad_lines"].append("%d: a file without a plain name: %r" % (index, name))
                            continue
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(contents)
                        entry["files"][name] = len(contents)
                        if name.endswith(".crashrecord") or name.endswith(".symbolicated"):
                            summary["bad_lines"] += bad_lines("%d/%s" % (index, name), contents)
            summary["reports"].append(entry)
            index += 1
    json.dump(summary, sys.stdout)


if __name__ == "__main__":
    main()
