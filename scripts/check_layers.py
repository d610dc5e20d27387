#!/usr/bin/env python3
"""Checks the includes and the link lists of the areas, beside what the compiler holds.

The compiler refuses an include of an area a target does not link: each target sees only the
include roots of itself and the areas it links (cmake/Areas.cmake), and cmake/Layers.cmake
refuses an upward link. What the compiler cannot see this check refuses:

- an include not written from an include root: an absolute path, a "." or ".." element or an
  empty one ("a//b"), or a path through a macro; such a spelling could climb out of the includer's
  root (into the checkout, or into the root of another area in the build folder). Directives are
  read as the preprocessor reads them: line splices joined, comments replaced by a space, "%:"
  for "#";
- a header of an outside library (OpenSSL, SQLite, exiv2, ...) included by an area that does not
  link the library, directly or through the public DEPS of the areas it links, nor loads it itself
  (LOADED);
- a link edge that nothing uses: an area or outside library in DEPS or PRIVATE_DEPS of which no
  file of the area includes a header;
- SQLite's C interface named outside platform/sqlite, which owns every connection: in app/, sdk/
  and platform/ no name that starts with "sqlite3" (a function, sqlite3* or sqlite3_stmt, in code
  or in a comment, line splices joined, or a name pasted together from "sqlite") but in the line
  "#include <sqlite3.h>" (for SQLite's result codes). Tests and benchmarks may call it.

Covers platform/, sdk/, app/ (with the application's own files), tests/ and bench/.
Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import re
import sys

from area_targets import TOP_FOLDERS, PreprocessedText, find_targets, read, report

# A line whose first token is "#" or its digraph "%:", once splices and comments are gone.
DIRECTIVE = re.compile(r'^[ \t]*(?:#|%:)[ \t]*(include|include_next|import)\b[ \t]*(.*)$', re.M)
HAS_INCLUDE = re.compile(r'__has_include(?:_next)?\s*\(\s*([<"])([^>"]*)[>"]')
# SQLite's C interface, and the one line that may name it outside platform/sqlite.
SQLITE_NAME = re.compile(r'\bsqlite3\w*|\bsqlite\s*##', re.I)
SQLITE_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<sqlite3\.h>[ \t]*$')
SQLITE_OWNER = 'platform/sqlite/'
SQLITE_CHECKED = ('app/', 'sdk/', 'platform/')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inc', '.def', '.c', '.cc', '.cpp')

# Outside libraries by their link names, and the includes that use them.
LIBRARIES = [
    (r'OpenSSL::\w+', r'openssl/'),
    (r'SQLite::SQLite3', r'sqlite3\.h$'),
    (r'CURL::libcurl', r'curl/'),
    (r'ZLIB::ZLIB|PkgConfig::ZLIB\w*', r'zlib\.h$'),
    (r'nanopb::[\w-]+', r'(^|/)pb(_encode|_decode|_common)?\.h$|\.pb\.h$'),
    (r'PkgConfig::HTTPLIB\w*', r'httplib\.h$'),
    (r'nlohmann_json::nlohmann_json', r'nlohmann/'),
    (r'PkgConfig::PLIST', r'plist/'),
    (r'ICU::\w+', r'unicode/'),
    (r'PkgConfig::\w*EXIV2', r'exiv2/'),
    (r'PkgConfig::LIBPNG', r'png\.h$'),
    (r'JPEG::JPEG', r'jpeglib\.h$'),
    (r'PkgConfig::LIBHEIF\w*', r'libheif/'),
    (r'PkgConfig::LIBAV', r'libav(format|codec|util)/'),
    (r'PkgConfig::LIBTIFF', r'tiff(io)?\.h$'),
    (r'GTest::\w+', r'^(gtest|gmock)/'),
    (r'protobuf::\w+', r'^\w+/protobuf/'),
    (r'benchmark::\w+', r'^benchmark/'),
    (r'EXPAT::EXPAT|expat::\w+|PkgConfig::\w*EXPAT', r'^expat(_external|_config)?\.h$'),
]
# What every test binary links beside its DEPS (corv_area_tests in cmake/Areas.cmake).
TEST_LINKS = ['GTest::gmock', 'GTest::gtest_main', 'platform_foundation']


def library_of(link_name):
    """The include pattern of an outside library's link name, or None when it is not known."""
    for name, pattern in LIBRARIES:
        if re.fullmatch(name, link_name):
            return pattern
    return None


def source_files(root):
    """Every C and C++ file of the checked folders, relative to root, sorted."""
    found = []
    for top in TOP_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            found += [os.path.relpath(os.path.join(folder, name), root)
                      for name in sorted(files) if name.endswith(SOURCE_SUFFIXES)]
    return found


def includes(text):
    """(line, delimiter, path) of each include; delimiter None for an include through a macro."""
    read = PreprocessedText(text)
    for match in DIRECTIVE.finditer(read.text):
        line = read.line(match.start())
        rest = match.group(2).strip()
        quoted = re.match(r'"([^"]*)"|<([^>]*)>', rest)
        if quoted:
            yield line, '"' if quoted.group(1) is not None else '<', quoted.group(1) or quoted.group(2) or ''
        else:
            yield line, None, rest
    for match in HAS_INCLUDE.finditer(read.text):
        yield read.line(match.start()), match.group(1), match.group(2)


def sqlite_names(text):
    """(line, name) of each naming of SQLite's C interface outside its one allowed include line."""
    pending, start = None, 1
    for number, raw in enumerate(text.split('\n') + [''], 1):
        if pending is None:
            pending, start = '', number
        stripped = raw.rstrip(' \t')
        if stripped.endswith('\\'):
            pending += stripped[:-1]
            continue
        logical, pending = pending + raw, None
        if not SQLITE_INCLUDE.match(logical):
            for match in SQLITE_NAME.finditer(logical):
                yield start, match.group(0)


def spelling_fault(delimiter, path):
    """Why an include is not written from an include root, or None."""
    if delimiter is None:
        return 'an include through a macro'
    if path.startswith('/'):
        return 'an absolute path'
    parts = path.split('/')
    if '..' in parts or '.' in parts:
        return 'a "." or ".." element'
    if '' in parts:
        return 'an empty path element'
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    root = os.path.abspath(parser.parse_args().root)

    targets = find_targets(root)
    files = source_files(root)
    faults = []
    included = {}  # file -> [(line, path)] of its well-spelt includes
    for file in files:
        included[file] = []
        text = read(os.path.join(root, file))
        if file.startswith(SQLITE_CHECKED) and not file.startswith(SQLITE_OWNER):
            for line, name in sqlite_names(text):
                faults.append(f'{file}:{line}: names SQLite\'s C interface ("{name}"); reach SQLite through platform/sqlite')
        for line, delimiter, path in includes(text):
            why = spelling_fault(delimiter, path)
            if why:
                faults.append(f'{file}:{line}: includes "{path}": {why}; write it from an include root')
            else:
                included[file].append((line, path))

    # The files of each target's folder, folders of nested targets left out.
    folders = sorted(targets, key=len, reverse=True)

    def owner(file):
        for folder in folders:
            if file.startswith(folder + '/'):
                return folder
        return None

    files_of = {folder: [] for folder in targets}
    for file in files:
        folder = owner(file)
        if folder:
            files_of[folder].append(file)

    libraries = {t.name: folder for folder, t in targets.items() if t.kind == 'library'}
    public = {name: targets[folder].deps for name, folder in libraries.items()}

    def reachable(names):
        """Every link name reachable through the public DEPS of the areas named."""
        seen, stack = set(), list(names)
        while stack:
            name = stack.pop()
            if name not in seen:
                seen.add(name)
                stack.extend(public.get(name, []))
        return seen

    def area_prefix(target):
        return libraries[target] + '/'

    for folder, t in sorted(targets.items()):
        kind, target, deps, private = t.kind, t.name, t.deps, t.private_deps + t.loaded
        linked = reachable([target] + deps + private) if kind == 'library' else reachable(deps + TEST_LINKS)
        patterns = {name: library_of(name) for name in linked}
        uses = [(file, line, path) for file in files_of[folder] for line, path in included[file]]
        for file, line, path in uses:
            for name, pattern in LIBRARIES:
                if re.search(pattern, path) and not any(re.fullmatch(name, n) for n in linked):
                    faults.append(f'{file}:{line}: includes <{path}>, whose library {target} does not link')
        for name in deps + private:
            pattern = patterns.get(name)
            if pattern and not any(re.search(pattern, path) for _, _, path in uses):
                faults.append(f'{folder}/CMakeLists.txt: {target} links {name}, whose headers none of its files include')
            elif kind == 'library' and name in libraries and not any(
                    path.startswith(area_prefix(name)) for _, _, path in uses):
                faults.append(f'{folder}/CMakeLists.txt: {target} links {name}, whose headers none of its files include')

    return report(faults, 'in includes or link lists')


if __name__ == '__main__':
    sys.exit(main())
