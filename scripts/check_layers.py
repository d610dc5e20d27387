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
- a header of an area the includer does not link, named by any directive: an include in a branch
  of a condition (which the area's own compile may skip while another area's takes it), an
  include of a file that does not exist, a __has_include; and a condition on a macro that only
  areas the includer does not link define (in their files or their CMake lists);
- a header outside the checkout that no row claims: every one is a header of the compiler or the C
  library (SYSTEM_HEADERS) or of an outside library (LIBRARIES, which then needs its link); rows
  are anchored, so that none claims a longer name ending in its own. A quoted include that names
  no file beside the includer or in its target's folder is found on the system's path all the same,
  and is held to the same rows;
- SQLite's C interface named outside platform/sqlite, which owns every connection: in app/, sdk/
  and platform/ no name that starts with "sqlite3" (a function, sqlite3* or sqlite3_stmt, in code
  or in a comment, line splices joined, or a name pasted together from "sqlite") but in the line
  "#include <sqlite3.h>" (for SQLite's result codes). Tests and benchmarks may call it.

A program an area's CMakeLists.txt builds beside its library (the application's entry) is held to
its own links.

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
    (r'OpenSSL::\w+', r'^openssl/'),
    (r'SQLite::SQLite3', r'^sqlite3(ext)?\.h$'),
    (r'CURL::libcurl', r'^curl/'),
    (r'ZLIB::ZLIB|PkgConfig::ZLIB\w*', r'^(zlib|zconf)\.h$'),
    (r'nanopb::[\w-]+', r'^pb(_encode|_decode|_common)?\.h$|^(\w+/)*\w+\.pb\.h$'),
    (r'PkgConfig::HTTPLIB\w*', r'^httplib\.h$'),
    (r'nlohmann_json::nlohmann_json', r'^nlohmann/'),
    (r'PkgConfig::PLIST', r'^plist/'),
    (r'ICU::\w+', r'^unicode/'),
    (r'PkgConfig::\w*EXIV2', r'^exiv2/'),
    (r'PkgConfig::LIBPNG', r'^png(conf)?\.h$'),
    (r'JPEG::JPEG', r'^(jpeglib|jerror|jconfig|jmorecfg)\.h$'),
    (r'PkgConfig::LIBHEIF\w*', r'^libheif/'),
    (r'PkgConfig::LIBAV', r'^libav(format|codec|util)/'),
    (r'PkgConfig::LIBTIFF', r'^tiff(io|vers|conf)?\.h$'),
    (r'GTest::\w+', r'^(gtest|gmock)/'),
    (r'protobuf::\w+', r'^\w+/protobuf/'),
    (r'benchmark::\w+', r'^benchmark/'),
    (r'EXPAT::EXPAT|expat::\w+|PkgConfig::\w*EXPAT', r'^expat(_external|_config)?\.h$'),
]
assert all(all(alternative.startswith('^') for alternative in re.split(r'\|(?![^()]*\))', pattern))
           for _, pattern in LIBRARIES), 'an unanchored row'

# The headers of the compiler and of the C library, which no link brings: the C++ library's, the C
# library's, the system's and the kernel's, the compiler's own. Every other header is claimed by a
# row of LIBRARIES (and then needs its link) or refused.
SYSTEM_HEADERS = [
    r'^(algorithm|any|array|atomic|barrier|bit|bitset|cassert|cctype|cerrno|cfenv|cfloat|charconv|chrono|'
    r'cinttypes|climits|clocale|cmath|codecvt|compare|complex|concepts|condition_variable|coroutine|csetjmp|'
    r'csignal|cstdarg|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|cuchar|cwchar|cwctype|deque|exception|'
    r'execution|filesystem|format|forward_list|fstream|functional|future|initializer_list|iomanip|ios|'
    r'iosfwd|iostream|istream|iterator|latch|limits|list|locale|map|memory|memory_resource|mutex|new|'
    r'numbers|numeric|optional|ostream|queue|random|ranges|ratio|regex|scoped_allocator|semaphore|set|'
    r'shared_mutex|source_location|span|sstream|stack|stdexcept|stop_token|streambuf|string|string_view|'
    r'syncstream|system_error|thread|tuple|type_traits|typeindex|typeinfo|unordered_map|unordered_set|'
    r'utility|valarray|variant|vector|version|cxxabi\.h)$',
    r'^(assert|complex|ctype|dirent|dlfcn|elf|endian|err|errno|execinfo|fcntl|features|fenv|float|fnmatch|'
    r'getopt|glob|grp|ifaddrs|inttypes|iso646|langinfo|libgen|limits|link|locale|malloc|math|netdb|paths|'
    r'poll|pthread|pwd|sched|search|semaphore|setjmp|signal|spawn|stdalign|stdarg|stdatomic|stdbool|'
    r'stddef|stdint|stdio|stdlib|string|strings|syscall|sysexits|termios|time|uchar|ucontext|unistd|'
    r'utime|wchar|wctype)\.h$',
    r'^(sys|arpa|netinet|net)/(\w+/)?\w+\.h$',
    r'^(linux|asm|asm-generic)/\w+\.h$',
    r'^(\w*intrin|cpuid)\.h$',
    r'^sanitizer/\w+_interface\.h$',
]
# Every row holds its whole name: a pattern that may match inside a longer name ("myzlib.h") would
# claim a header of another library.
assert all(p.startswith('^') for p in SYSTEM_HEADERS), 'an unanchored row'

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


def system_header(path):
    return any(re.search(pattern, path) for pattern in SYSTEM_HEADERS)


def local(root, file, folder, path):
    """Whether a quoted include names a file of the checkout: from an area's folder (an include
    root), or beside the includer, or in its target's folder (a test binary's own root)."""
    if path.split('/')[0] in TOP_FOLDERS:
        return True
    return any(os.path.isfile(os.path.join(root, base, path)) for base in (os.path.dirname(file), folder))


CONDITION = re.compile(r'^[ \t]*(?:#|%:)[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$', re.M)
DEFINE = re.compile(r'^[ \t]*(?:#|%:)[ \t]*define[ \t]+([A-Za-z_]\w*)', re.M)
CMAKE_DEFINITIONS = re.compile(r'(?:target_compile_definitions\(\s*\w+|add_compile_definitions\()([^)]*)\)')


def macro_definitions(root, targets, files_of, texts):
    """macro -> the targets whose files or CMake lists define it."""
    defined = {}
    for folder, t in targets.items():
        names = {name for file in files_of[folder] for name in DEFINE.findall(texts[file].text)}
        lists = os.path.join(root, folder, 'CMakeLists.txt')
        for arguments in CMAKE_DEFINITIONS.findall(read(lists)) if os.path.isfile(lists) else []:
            names |= {re.match(r'\w*', word).group(0) for word in arguments.split()
                      if word not in ('PUBLIC', 'PRIVATE', 'INTERFACE')} - {''}
        for name in names:
            defined.setdefault(name, set()).add(t.name)
    return defined


def macro_uses(files, texts, definitions, own):
    """(file, line, macro, targets) of each macro a condition of the files tests that areas of the
    tree define, and neither the file itself nor its own target."""
    for file in files:
        read_as = texts[file]
        own_names = set(DEFINE.findall(read_as.text))
        for match in CONDITION.finditer(read_as.text):
            for macro in re.findall(r'[A-Za-z_]\w*', match.group(2)):
                areas = definitions.get(macro)
                if areas and macro not in own_names and own not in areas:
                    yield file, read_as.line(match.start()), macro, areas


EXECUTABLE = re.compile(r'add_executable\(\s*(\w+)([^)]*)\)')


def programs_of(root, folder, files):
    """(name, links, files) of each program an area's CMakeLists.txt builds from files of its folder
    beside the library: the files it lists, and the other files of their subfolders."""
    lists = os.path.join(root, folder, 'CMakeLists.txt')
    text = read(lists) if os.path.isfile(lists) else ''
    programs = []
    for name, arguments in EXECUTABLE.findall(text):
        listed = {folder + '/' + word.split('}/', 1)[-1] for word in arguments.split()}
        folders = {os.path.dirname(file) for file in listed} - {folder}
        mine = [file for file in files if file in listed or os.path.dirname(file) in folders]
        links = [word for arguments in re.findall(rf'target_link_libraries\(\s*{name}\b([^)]*)\)', text)
                 for word in arguments.split() if word not in ('PUBLIC', 'PRIVATE', 'INTERFACE')]
        programs.append((name, links, mine))
    return programs


def includes(text):
    """(line, delimiter, path) of each include; delimiter None for an include through a macro."""
    read = text if isinstance(text, PreprocessedText) else PreprocessedText(text)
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
    texts = {}  # file -> its text as the preprocessor reads it
    included = {}  # file -> [(line, path)] of its well-spelt includes
    angled = {}  # file -> {(line, path): whether it is written in angle brackets}
    for file in files:
        included[file] = []
        angled[file] = {}
        raw = read(os.path.join(root, file))
        texts[file] = PreprocessedText(raw)
        if file.startswith(SQLITE_CHECKED) and not file.startswith(SQLITE_OWNER):
            for line, name in sqlite_names(raw):
                faults.append(f'{file}:{line}: names SQLite\'s C interface ("{name}"); reach SQLite through platform/sqlite')
        for line, delimiter, path in includes(texts[file]):
            why = spelling_fault(delimiter, path)
            if why:
                faults.append(f'{file}:{line}: includes "{path}": {why}; write it from an include root')
            else:
                included[file].append((line, path))
                angled[file][(line, path)] = delimiter == '<' or angled[file].get((line, path), False)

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

    area_folders = sorted(libraries.values(), key=len, reverse=True)
    definitions = macro_definitions(root, targets, files_of, texts)

    def area_of(path):
        """The area library whose folder holds the included path, or None."""
        for area in area_folders:
            if path.startswith(area + '/'):
                return targets[area].name
        return None

    def area_faults(target, linked, files):
        """What the files of a target include or test of areas and libraries it does not link.
        Every directive counts, whichever branch of a condition holds it and whether or not the
        file it names exists: a branch the target's own compile skips is taken by another's."""
        found = []
        folder = owner(files[0]) if files else ''
        for file in files:
            for line, path in included[file]:
                area = area_of(path)
                if area and area not in linked:
                    found.append(f'{file}:{line}: names "{path}" of {area}, which {target} does not link')
                claimed = any(re.search(pattern, path) for _, pattern in LIBRARIES) or system_header(path)
                if not area and not claimed and (angled[file][(line, path)] or not local(root, file, folder, path)):
                    found.append(f'{file}:{line}: includes <{path}>, a header of no library in the table of '
                                 'scripts/check_layers.py and not of the compiler or the C library')
        for file, line, macro, areas in macro_uses(files, texts, definitions, target):
            if not any(area in linked for area in areas):
                found.append(f'{file}:{line}: tests the macro {macro}, which only {", ".join(sorted(areas))} '
                             f'define(s), and {target} links none of them')
        return found

    for folder, t in sorted(targets.items()):
        kind, target, deps, private = t.kind, t.name, t.deps, t.private_deps + t.loaded
        linked = reachable([target] + deps + private) if kind == 'library' else reachable(deps + TEST_LINKS)
        patterns = {name: library_of(name) for name in linked}
        uses = [(file, line, path) for file in files_of[folder] for line, path in included[file]]
        programs = programs_of(root, folder, files_of[folder]) if kind == 'library' else []
        in_programs = {file for _, _, files in programs for file in files}
        own = [file for file in files_of[folder] if file not in in_programs]
        for name, links, files in [(target, linked, own)] + [(n, reachable(l), f) for n, l, f in programs]:
            faults += area_faults(name, links, files)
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
