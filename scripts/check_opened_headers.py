#!/usr/bin/env python3
"""After a build: the files each compile really opened (the dependency lists the build keeps, from
the compiler's own dependency files), held to the include roots.

- A file of the checkout or of an include root that a compile opened without seeing that root (a
  path that climbed out of the includer's root, an absolute path) is refused.
- A header of an area that compiles of other areas open but no compile of its own area does (its
  files, or the generated file that reads the header on its own) is refused: it was only ever read
  with the roots of the areas that include it, so an include of an area its own does not link would
  pass unseen.

The roots a compile sees are those on its include path that the configuration gave its target: its
own root and the roots of what it links, which corv_check_include_paths (cmake/Areas.cmake) writes
to <build folder>/include-roots.txt. An include folder on the command that the configuration did
not give (a compile option, a flag of the command line) counts for nothing: the files opened
through it are refused like any file of a root the compile does not see. A compile of a target the
listing does not name sees no root at all.

  check_opened_headers.py <build folder>
"""
import json
import os
import re
import shlex
import subprocess
import sys

UNITY = re.compile(r'_unity_\d+\.cpp$')
TARGET_OF_OBJECT = re.compile(r'/CMakeFiles/([^/]+)\.dir/')
HEADER_CHECK = re.compile(r'/([A-Za-z0-9_]+)_headers/')
INCLUDED = re.compile(r'^#include "([^"]+)"$', re.M)


def configured_roots(build, roots):
    """target -> the include roots the configuration lets it see (include-roots.txt)."""
    listing = os.path.join(build, 'include-roots.txt')
    if not os.path.isfile(listing):
        sys.exit(f'check_opened_headers: {listing} is missing: configure the build with cmake/Areas.cmake\'s '
                 'corv_check_include_paths')
    allowed = {}
    with open(listing) as f:
        for line in f:
            words = line.split()
            if words:
                allowed[words[0]] = {os.path.join(roots, name) for name in words[1:]}
    return allowed


def compiles(build, roots):
    """Each object's include roots and the root its own files live in, by the object's path: the
    roots on its command that the configuration gave its target."""
    allowed = configured_roots(build, roots)
    found = {}
    for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
        words = shlex.split(entry['command'])
        seen, output = [], None
        for i, word in enumerate(words):
            path = None
            if word in ('-I', '-isystem') and i + 1 < len(words):
                path = words[i + 1]
            elif word.startswith('-I'):
                path = word[2:]
            elif word == '-o' and i + 1 < len(words):
                output = words[i + 1]
            if path:
                path = os.path.normpath(os.path.join(entry['directory'], path))
                if path.startswith(roots + os.sep):
                    seen.append(path)
        if output is None:
            continue
        target = TARGET_OF_OBJECT.search('/' + output)
        given = allowed.get(target.group(1), set()) if target else set()
        seen = [path for path in seen if os.path.join(roots, os.path.relpath(path, roots).split(os.sep)[0]) in given]
        found[os.path.normpath(os.path.join(entry['directory'], output))] = (seen, own_root(entry['file'], seen, roots))
    return found


def own_root(source, seen, roots):
    """The root whose files a compile compiles: a generated header check's area, the root a unity
    file's first file is found in, or the root the source lies in."""
    check = HEADER_CHECK.search(source)
    if check:
        return os.path.join(roots, check.group(1))
    if UNITY.search(source):
        with open(source) as unity:
            first = INCLUDED.search(unity.read())
        if first:
            for root in seen:
                if os.path.exists(os.path.join(root, first.group(1))):
                    return root
        return None
    if source.startswith(roots + os.sep):
        return os.path.join(roots, os.path.relpath(source, roots).split(os.sep)[0])
    return None


def dependencies(build):
    """(object, [files it opened]) for every compile the build recorded, its source left out."""
    listing = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True, check=True)
    target, files = None, []
    for line in listing.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(' '):
            if target:
                yield target, files[1:]
            target, files = os.path.normpath(os.path.join(build, line.split(': #deps', 1)[0])), []
        else:
            files.append(os.path.normpath(os.path.join(build, line.strip())))
    if target:
        yield target, files[1:]


def main():
    build = os.path.abspath(sys.argv[1])
    roots = os.path.join(build, 'roots')
    checkout = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    known = compiles(build, roots)
    problems = []
    opened = {}
    read_by_own = set()
    real_checkout, real_build, real_roots = (os.path.realpath(p) for p in (checkout, build, roots))
    resolved = {}

    def as_opened(path):
        """The path by which a file counts: a file reached through links counts as the file they
        lead to, so that no folder of links passes another area's headers off as its own. A root's
        file is a link to the checkout's file at its own path (or a file generated there); a link in
        a root to anything else, or an include folder outside the roots and the checkout whose links
        lead into them, counts as the root's or the checkout's file it leads to."""
        if path not in resolved:
            resolved[path] = follow(path)
        return resolved[path]

    def follow(path):
        followed = path
        for _ in range(40):
            # Folders resolved as the compiler's open resolved them.
            followed = os.path.join(os.path.realpath(os.path.dirname(followed)), os.path.basename(followed))
            if followed.startswith(real_roots + os.sep):
                followed = os.path.join(roots, os.path.relpath(followed, real_roots))
            elif followed.startswith(real_checkout + os.sep) and not followed.startswith(real_build + os.sep):
                return os.path.join(checkout, os.path.relpath(followed, real_checkout))
            if not os.path.islink(followed):
                return followed if followed.startswith(roots + os.sep) else path
            leads_to = os.path.normpath(os.path.join(os.path.dirname(followed), os.readlink(followed)))
            if followed.startswith(roots + os.sep):
                inside = os.path.relpath(followed, roots).split(os.sep, 1)[1]
                if leads_to.endswith(os.sep + inside) and not leads_to.startswith((roots + os.sep, real_roots + os.sep)):
                    return followed  # the root's own link to its file
            followed = leads_to
        return path

    for target, files in dependencies(build):
        if target not in known:
            continue
        seen, own = known[target]
        visible = set(seen) | ({own} if own else set())
        for path in map(as_opened, files):
            if path.startswith(checkout + os.sep) and not path.startswith(build + os.sep):
                # The compiler cache may write a file it reached through a root by the file the
                # root's link names: that is the root's file all the same.
                relative = os.path.relpath(path, checkout)
                linked = [root for root in visible if os.path.realpath(os.path.join(root, relative)) == path]
                if not linked:
                    problems.append(f'{relative}: opened from the checkout by {os.path.relpath(target, build)}: '
                                    'files are reached only through the include roots')
                    continue
                path = os.path.join(linked[0], relative)
            if not path.startswith(roots + os.sep):
                continue
            root = os.path.join(roots, os.path.relpath(path, roots).split(os.sep)[0])
            if root not in visible:
                problems.append(f'{os.path.relpath(path, root)}: opened from the root of '
                                f'{os.path.basename(root)} by {os.path.relpath(target, build)}, which does '
                                'not see that root: an include climbed out of its own root')
                continue
            opened.setdefault(path, target)
            if root == own:
                read_by_own.add(path)
    for path in sorted(set(opened) - read_by_own):
        root = os.path.join(roots, os.path.relpath(path, roots).split(os.sep)[0])
        problems.append(f'{os.path.relpath(path, root)}: read only by the files of other areas (first by '
                        f'{os.path.relpath(opened[path], build)}), never through its own area '
                        f'{os.path.basename(root)}: give the area a file that includes it, or a header check')
    for problem in problems:
        print(f'check_opened_headers: {problem}', file=sys.stderr)
    if problems:
        print('check_opened_headers: see docs/layers.md, "Layers and include roots"', file=sys.stderr)
        return 1
    print(f'check_opened_headers: {len(opened)} files of the roots, each read through its own area')
    return 0


if __name__ == '__main__':
    sys.exit(main())
