#!/usr/bin/env python3
"""Checks that every include of an area's header comes from an area that links it.

Each area folder (a CMakeLists.txt calling corv_area_library) declares the areas it links in
DEPS (visible to whoever links the area) and PRIVATE_DEPS (its own). A file of the area may
include its own headers and those of every area it links, directly or through the DEPS of the
areas it links. Test folders (corv_area_tests) are held to the areas their binary links.
Prints each include that points elsewhere and exits 1 if there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CALL = re.compile(r'corv_area_(library|tests)\(\s*(\w+)(.*?)\)', re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:platform|sdk|app)/[^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def parse_arguments(text):
    """The DEPS and PRIVATE_DEPS words of one call, comments stripped."""
    text = re.sub(r'#[^\n]*', '', text)
    lists = {'DEPS': [], 'PRIVATE_DEPS': []}
    current = None
    for word in text.split():
        if word in lists:
            current = word
        elif current:
            lists[current].append(word)
    return lists['DEPS'], lists['PRIVATE_DEPS']


def find_folders():
    """(libraries, tests): folder -> (target, deps, private deps), folders relative to ROOT."""
    libraries, tests = {}, {}
    for top in ('platform', 'sdk', 'app', 'tests'):
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            if 'CMakeLists.txt' not in files:
                continue
            for kind, target, arguments in CALL.findall(read(os.path.join(folder, 'CMakeLists.txt'))):
                deps, private = parse_arguments(arguments)
                entry = (target, deps, private)
                (libraries if kind == 'library' else tests)[os.path.relpath(folder, ROOT)] = entry
    return libraries, tests


def main():
    libraries, tests = find_folders()
    folder_of = {target: folder for folder, (target, _, _) in libraries.items()}
    public = {target: [d for d in deps if d in folder_of] for target, deps, _ in libraries.values()}

    def closure(targets):
        seen, stack = set(), list(targets)
        while stack:
            target = stack.pop()
            if target in folder_of and target not in seen:
                seen.add(target)
                stack.extend(public[target])
        return {folder_of[t] for t in seen}

    # The most specific area holding a header: sdk/measurement/model/x.h belongs to sdk/measurement/model.
    area_folders = sorted(libraries, key=len, reverse=True)

    def area_of(path):
        for folder in area_folders:
            if path.startswith(folder + '/'):
                return folder
        return None

    checked = {folder: (target, closure([target] + private))
               for folder, (target, _, private) in libraries.items()}
    checked.update({folder: (target, closure(deps)) for folder, (target, deps, _) in tests.items()})

    faults = []
    for folder, (target, allowed) in sorted(checked.items()):
        nested = [f for f in checked if f != folder and f.startswith(folder + '/')]
        for where, dirs, files in os.walk(os.path.join(ROOT, folder)):
            rel_where = os.path.relpath(where, ROOT)
            if any(rel_where == n or rel_where.startswith(n + '/') for n in nested):
                continue
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(where, name)
                text = read(path)
                for match in INCLUDE.finditer(text):
                    included = match.group(1)
                    area = area_of(included)
                    if area is None or area in allowed:
                        continue
                    line = text.count('\n', 0, match.start()) + 1
                    faults.append(f'{os.path.relpath(path, ROOT)}:{line}: includes "{included}" '
                                  f'of {libraries[area][0]}, which {target} does not link')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) reach an area that is not linked: add the area to DEPS '
              f'or move the shared piece down a layer', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
