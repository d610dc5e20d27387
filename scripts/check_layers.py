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
  or in a comment, line splices joined, or a token paste in a macro that could spell one) but in
  the line "#include <sqlite3.h>" (for SQLite's result codes). Tests and benchmarks may call it;
- a file that no target compiles and no target's file includes: its includes would be held to no
  links.

A program an area's CMakeLists.txt builds beside its library (the application's entry) is held to
its own links. The targets that the lists of the test helpers (tests/support), the benchmark
programs (bench/, each bench/*.cpp a program with what bench/<Program>.cmake adds) and
tests/bench make without the area helpers are read from those lists and held to their links; a
source or link there that this reading cannot resolve is a fault. A header goes with the file of
its name that a target compiles; a header that no target compiles is held to what every target
that includes it links.

Covers platform/, sdk/, app/ (with the application's own files), tests/ and bench/.
Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import re
import sys

from area_targets import (BLANK, TOP_FOLDERS, PreprocessedText, directive, find_targets, includes, paste_could_build,
                          pastes, read, report)

# SQLite's C interface, and the one line that may name it outside platform/sqlite.
SQLITE_NAME = re.compile(r'\bsqlite3\w*|\bsqlite\s*##', re.I)
SQLITE_INCLUDE = re.compile(rf'^{BLANK}*#{BLANK}*include{BLANK}*<sqlite3\.h>{BLANK}*$')
SQLITE_OWNER = 'platform/sqlite/'
SQLITE_CHECKED = ('app/', 'sdk/', 'platform/')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inc', '.def', '.c', '.cc', '.cpp')

# Outside libraries by their link names, and the includes that use them.
LIBRARIES = [
    (r'OpenSSL::\w+', r'^openssl/'),
    (r'SQLite::SQLite3', r'^sqlite3(ext)?\.h$'),
    (r'CURL::libcurl', r'^curl/'),
    (r'ZLIB::ZLIB|PkgConfig::ZLIB\w*', r'^(zlib|zconf)\.h$'),
    (r'nanopb::[\w-]+', r'^pb(_encode|_decode|_common)?\.h$'),
    (r'PkgConfig::HTTPLIB\w*', r'^httplib\.h$'),
    (r'nlohmann_json::nlohmann_json', r'^nlohmann/'),
    (r'PkgConfig::PLIST', r'^plist/'),
    (r'ICU::\w+', r'^unicode/'),
    (r'PkgConfig::\w*EXIV2', r'^exiv2/'),
    (r'PkgConfig::LIBPNG', r'^png(conf)?\.h$'),
    (r'JPEG::JPEG', r'^(jpeglib|jerror|jconfig|jmorecfg)\.h$'),
    (r'PkgConfig::\w*HEIF\w*', r'^libheif/'),
    (r'PkgConfig::LIBAV', r'^libav(format|codec|util)/'),
    (r'PkgConfig::LIBTIFF', r'^tiff(io|vers|conf)?\.h$'),
    (r'GTest::\w+', r'^(gtest|gmock)/'),
    (r'protobuf::\w+', r'^\w+/protobuf/'),
    # A generated message header: nanopb's, or libprotobuf's (the message benchmark's reference).
    (r'nanopb::[\w-]+|protobuf::\w+', r'^(\w+/)*\w+\.pb\.h$'),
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

# What every test binary links beside its DEPS (corv_area_tests in cmake/Areas.cmake); the test
# helpers' own links are read from tests/support/CMakeLists.txt.
TEST_LINKS = ['GTest::gmock', 'GTest::gtest_main', 'corv_test_support']


def library_of(link_name):
    """The include pattern of an outside library's link name (of every row that names it), or None
    when it is not known."""
    patterns = [pattern for name, pattern in LIBRARIES if re.fullmatch(name, link_name)]
    return '|'.join(patterns) if patterns else None


def source_files(root):
    """Every C and C++ file of the checked folders, relative to root, sorted."""
    found = []
    for top in TOP_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            found += [os.path.relpath(os.path.join(folder, name), root)
                      for name in sorted(files) if name.endswith(SOURCE_SUFFIXES)]
    return found


def linked_entries(root):
    """Every symbolic link among the checked folders' C and C++ files and their folders, relative
    to root, sorted."""
    found = []
    for top in TOP_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            for name in sorted(dirs + files):
                full = os.path.join(folder, name)
                if os.path.islink(full) and (name in dirs or name.endswith(SOURCE_SUFFIXES)):
                    found.append(os.path.relpath(full, root))
            dirs[:] = sorted(d for d in dirs if not d.startswith('.') and not os.path.islink(os.path.join(folder, d)))
    return found


HEADER_SUFFIXES = ('.h', '.hpp', '.inc', '.def')
# A line that holds a directive alone, or nothing: a header of only such lines says nothing of its own.
DIRECTIVE_OR_BLANK = re.compile(rf'^{BLANK}*((?:#|%:).*)?$', re.M)


def copies(files, texts):
    """(file, [the other files]) of each header whose text another header has too."""
    by_text = {}
    for file in files:
        text = texts[file].text
        if file.endswith(HEADER_SUFFIXES) and DIRECTIVE_OR_BLANK.sub('', text).strip():
            by_text.setdefault(text, []).append(file)
    for group in by_text.values():
        for file in group if len(group) > 1 else []:
            yield file, [other for other in group if other != file]


def system_header(path):
    return any(re.search(pattern, path) for pattern in SYSTEM_HEADERS)


def local(root, file, folder, path):
    """Whether a quoted include names a file of the checkout: from an area's folder (an include
    root), or beside the includer, or in its target's folder (a test binary's own root)."""
    if path.split('/')[0] in TOP_FOLDERS:
        return True
    return any(os.path.isfile(os.path.join(root, base, path)) for base in (os.path.dirname(file), folder))


CONDITION = directive('if|ifdef|ifndef|elif|elifdef|elifndef')
DEFINE = re.compile(rf'^{BLANK}*(?:#|%:){BLANK}*define{BLANK}+([A-Za-z_]\w*)', re.M)
# The ways a CMake list gives its targets' files a macro: as a definition (the commands and the
# properties of definitions), or as an option that reaches the compiler's command line, "-DNAME" in
# any command (add_definitions, target_compile_options, add_compile_options, a COMPILE_OPTIONS or
# COMPILE_FLAGS property, a flags variable). The configuration refuses the options
# (cmake/Areas.cmake); here a macro given any of these ways is the area's all the same.
CMAKE_DEFINITIONS = re.compile(r'(?:target_compile_definitions\(\s*\S+|add_compile_definitions\(|'
                               r'\b(?:INTERFACE_)?COMPILE_DEFINITIONS(?:_\w+)?\b)([^)]*)\)')
CMAKE_OPTION_DEFINITION = re.compile(r'(?<![\w-])(?:-D|--define-macro[= ]?)\s*([A-Za-z_]\w*)')
# The words of a call that gives definitions that are no macro's name.
DEFINITION_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'APPEND', 'APPEND_STRING', 'PROPERTY', 'PROPERTIES', 'TARGET',
                       'TARGET_DIRECTORY', 'DIRECTORY', 'SOURCE', 'COMPILE_DEFINITIONS'}


def macro_definitions(root, targets, files_of, texts):
    """macro -> the targets whose files or CMake lists define it."""
    defined = {}
    for folder, t in targets.items():
        names = {name for file in files_of[folder] for name in DEFINE.findall(texts[file].text)}
        lists = os.path.join(root, folder, 'CMakeLists.txt')
        text = re.sub(r'#[^\n]*', '', read(lists)) if os.path.isfile(lists) else ''
        for arguments in CMAKE_DEFINITIONS.findall(text):
            names |= {re.match(r'[\'"]?(\w*)', word).group(1) for word in re.split(r'[\s;]+', arguments)
                      if word not in DEFINITION_KEYWORDS} - {''}
        names |= set(CMAKE_OPTION_DEFINITION.findall(text))
        for name in names:
            defined.setdefault(name, set()).add(t.name)
    # A list of no area of its own (the top-level list, a folder's list above the areas, a .cmake
    # file) may give an area's target a macro by its name: the macro is that target's.
    by_name = {t.name for t in targets.values()}
    for lists in other_cmake_lists(root, targets):
        text = re.sub(r'#[^\n]*', '', read(lists))
        for command, arguments in ANY_CMAKE_COMMAND.findall(text):
            words = set(re.split(r'[\s;"\']+', arguments))
            named = words & by_name
            if not named:
                continue
            names = set(CMAKE_OPTION_DEFINITION.findall(arguments))
            if command.lower() == 'target_compile_definitions' or 'COMPILE_DEFINITIONS' in arguments:
                names |= {re.match(r'(\w*)', word).group(1) for word in words
                          if word and word not in by_name and word not in DEFINITION_KEYWORDS} - {''}
            for name in names:
                defined.setdefault(name, set()).update(named)
    return defined


ANY_CMAKE_COMMAND = re.compile(r'\b([A-Za-z_]\w*)\s*\(([^)]*)\)')


def other_cmake_lists(root, targets):
    """The CMake files of the tree that are no area's own list."""
    own = {os.path.join(root, folder, 'CMakeLists.txt') for folder in targets}
    for folder, dirs, files in os.walk(root):
        if 'CMakeCache.txt' in files:  # a build folder: its lists are generated
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if not d.startswith('.') and not os.path.islink(os.path.join(folder, d)))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if (name == 'CMakeLists.txt' or name.endswith('.cmake')) and path not in own:
                yield path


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


# The CMake commands through which the lists of the test helpers and the benchmark programs make
# their targets without the area helpers, and the variables those lists name.
CMAKE_COMMAND = re.compile(r'\b(add_library|add_executable|target_sources|target_link_libraries|foreach|list)\(([^)]*)\)')
CMAKE_KEYWORDS = {'STATIC', 'SHARED', 'MODULE', 'OBJECT', 'INTERFACE', 'PUBLIC', 'PRIVATE', 'EXCLUDE_FROM_ALL'}
ROOT_VARIABLES = ('${CORV_TESTS_ROOT}/', '${CMAKE_SOURCE_DIR}/')
# What bench/CMakeLists.txt links every benchmark program's helpers with: every area library.
EVERY_LIBRARY = '${corv_bench_libraries}'


class OtherTarget:
    def __init__(self, name, folder):
        self.name, self.folder, self.files, self.links = name, folder, [], []


def other_targets(root, targets, files, libraries):
    """(targets, faults): the targets that the CMake lists of folders without an area (the test
    helpers, the benchmark programs) make, with the checked files each compiles and what it links.
    A target named by a loop's variable (each bench/*.cpp) is one target per file, named after it,
    which also links what <folder>/<name>.cmake adds. A source or link the reading cannot resolve
    is a fault: what it cannot read it does not pass."""
    made, faults = {}, []
    for list_file in sorted(f for f in files_named(root, 'CMakeLists.txt') if os.path.dirname(f) not in targets):
        folder = os.path.dirname(list_file)
        text = re.sub(r'#[^\n]*', '', read(os.path.join(root, list_file)))
        loops, filters, looped = {}, {}, {}
        for command, arguments in CMAKE_COMMAND.findall(text):
            words = arguments.split()
            if command == 'foreach' and len(words) >= 4 and words[1:3] == ['IN', 'LISTS']:
                loops[words[0]] = words[3]
            elif command == 'list' and len(words) >= 5 and words[0] == 'FILTER' and words[2:4] == ['INCLUDE', 'REGEX']:
                filters[words[1]] = re.compile(words[4].strip('"').replace('\\\\', '\\'))
            elif command in ('add_library', 'add_executable', 'target_sources') and words:
                key = (folder, words[0])
                target = made.setdefault(key, OtherTarget(words[0], folder))
                for word in words[1:]:
                    if word in CMAKE_KEYWORDS:
                        continue
                    variable = re.fullmatch(r'\$\{(\w+)\}', word)
                    pattern = filters.get(loops.get(variable.group(1), variable.group(1))) if variable else None
                    if pattern:
                        target.files += [f for f in files if f.startswith(folder + '/') and pattern.search('/' + f)]
                    elif source_word(folder, word):
                        target.files.append(source_word(folder, word))
                    else:
                        faults.append(f'{list_file}: reads the sources "{word}" of {words[0]}, which this check '
                                      'cannot resolve; write them out or teach scripts/check_layers.py the variable')
                if re.fullmatch(r'\$\{\w+\}', words[0]):
                    looped[words[0]] = target
        for command, arguments in CMAKE_COMMAND.findall(text):
            words = arguments.split()
            if command == 'target_link_libraries' and words and (folder, words[0]) in made:
                made[(folder, words[0])].links += [w for w in words[1:] if w not in CMAKE_KEYWORDS]
        # A loop's target: one per file, with what <folder>/<its name>.cmake links it with beside.
        for variable, target in looped.items():
            del made[(folder, variable)]
            for file in target.files:
                name = os.path.splitext(os.path.basename(file))[0]
                one = made[(folder, name)] = OtherTarget(name, folder)
                one.files, one.links = [file], list(target.links)
                extra = os.path.join(root, folder, name + '.cmake')
                if os.path.isfile(extra):
                    for arguments in re.findall(rf'target_link_libraries\(\s*{re.escape(variable)}([^)]*)\)',
                                                re.sub(r'#[^\n]*', '', read(extra))):
                        one.links += [w for w in arguments.split() if w not in CMAKE_KEYWORDS]
    for target in made.values():
        links = []
        for word in target.links:
            if word == EVERY_LIBRARY:
                links += sorted(libraries)
            elif '$' in word:
                faults.append(f'{target.folder}: links {target.name} with "{word}", which this check cannot resolve')
            else:
                links.append(word)
        target.links = links
        # A header goes with the file of its name that the target compiles.
        target.files += [os.path.splitext(f)[0] + suffix for f in list(target.files) for suffix in ('.h', '.hpp')
                         if os.path.splitext(f)[0] + suffix in files]
        target.files = sorted(set(f for f in target.files if f in files))
    return sorted(made.values(), key=lambda t: (t.folder, t.name)), faults


def source_word(folder, word):
    """The file (relative to the root) a source word of a CMake list in folder names, or None when
    a variable the check does not know stands in it."""
    for prefix in ROOT_VARIABLES:
        if word.startswith(prefix):
            return word[len(prefix):] if '$' not in word[len(prefix):] else None
    if word.startswith('${CMAKE_CURRENT_SOURCE_DIR}/'):
        word = word[len('${CMAKE_CURRENT_SOURCE_DIR}/'):]
    return None if '$' in word else folder + '/' + word


def files_named(root, name):
    """Every file of the checked folders with that name, relative to root."""
    found = []
    for top in TOP_FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            if name in names:
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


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
            for line, operands in pastes(texts[file]):
                if paste_could_build(operands, ['sqlite3'], prefix=True):
                    faults.append(f'{file}:{line}: pastes a name ({" ## ".join(w or "<parameter>" for w in operands)}) '
                                  'that could spell SQLite\'s C interface; reach SQLite through platform/sqlite')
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

    # A file is its area's by its path. A link or a copy of another area's header placed beside an
    # includer would let the includer reach that header by a name of its own folder, which no
    # include root and no link of the includer's area holds back.
    real_root = os.path.realpath(root)
    links = linked_entries(root)
    for link in links:
        resolved = os.path.relpath(os.path.realpath(os.path.join(root, link)), real_root)
        inside = not resolved.startswith('..' + os.sep) and resolved != '..'
        if not inside:
            faults.append(f'{link}: a symbolic link to outside the checkout: a file is the area\'s whose folder '
                          'holds it; keep the file in its area')
        elif owner(resolved + '/') != owner(link + '/'):
            faults.append(f'{link}: a symbolic link to "{resolved}" of another area: a file is the area\'s whose '
                          'folder holds it; include that file from its own area')
    for file, others in copies([file for file in files if file not in links], texts):
        if any(owner(other) != owner(file) for other in others):
            faults.append(f'{file}: holds the same text as {", ".join(others)}: a copy of another area\'s header; '
                          'include that header from its own area')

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

    def area_faults(target, linked, files, folder):
        """What the files of a target include or test of areas and libraries it does not link.
        Every directive counts, whichever branch of a condition holds it and whether or not the
        file it names exists: a branch the target's own compile skips is taken by another's."""
        found = []
        for file in files:
            for line, path in included[file]:
                area = area_of(path)
                if area and area not in linked:
                    found.append(f'{file}:{line}: names "{path}" of {area}, which {target} does not link')
                claimed = any(re.search(pattern, path) for _, pattern in LIBRARIES) or system_header(path)
                if not area and not claimed and (angled[file][(line, path)] or not local(root, file, folder, path)):
                    found.append(f'{file}:{line}: includes <{path}>, a header of no library in the table of '
                                 'scripts/check_layers.py and not of the compiler or the C library')
                for name, pattern in LIBRARIES:
                    if re.search(pattern, path) and not any(re.fullmatch(name, n) for n in linked):
                        found.append(f'{file}:{line}: includes <{path}>, whose library {target} does not link')
        for file, line, macro, areas in macro_uses(files, texts, definitions, target):
            if not any(area in linked for area in areas):
                found.append(f'{file}:{line}: tests the macro {macro}, which only {", ".join(sorted(areas))} '
                             f'define(s), and {target} links none of them')
        return found

    # Every target and the files it compiles: (name, what it links, files, its folder).
    groups = []
    others, other_faults = other_targets(root, targets, files, libraries)
    faults += other_faults
    public.update({t.name: t.links for t in others})
    for folder, t in sorted(targets.items()):
        kind, target, deps, private = t.kind, t.name, t.deps, t.private_deps + t.loaded
        linked = reachable([target] + deps + private) if kind == 'library' else reachable(deps + TEST_LINKS)
        patterns = {name: library_of(name) for name in linked}
        uses = [(file, line, path) for file in files_of[folder] for line, path in included[file]]
        programs = programs_of(root, folder, files_of[folder]) if kind == 'library' else []
        in_programs = {file for _, _, files in programs for file in files}
        own = [file for file in files_of[folder] if file not in in_programs]
        groups += [(target, linked, own, folder)] + [(n, reachable(l), f, folder) for n, l, f in programs]
        for name in deps + private:
            pattern = patterns.get(name)
            if pattern and not any(re.search(pattern, path) for _, _, path in uses):
                faults.append(f'{folder}/CMakeLists.txt: {target} links {name}, whose headers none of its files include')
            elif kind == 'library' and name in libraries and not any(
                    path.startswith(area_prefix(name)) for _, _, path in uses):
                faults.append(f'{folder}/CMakeLists.txt: {target} links {name}, whose headers none of its files include')
    groups += [(t.name, reachable([t.name]), t.files, t.folder) for t in others]

    # A header that no target compiles beside a file of its name is held to what every target that
    # includes it links; any other file that no target compiles is refused, since its includes could
    # be held to no links.
    owned = {file for _, _, group, _ in groups for file in group}
    for file in files:
        if file in owned:
            continue
        includers = [linked for _, linked, group, _ in groups
                     if any(path == file for f in group for _, path in included[f])]
        if file.endswith(('.h', '.hpp', '.inc', '.def')) and includers:
            groups.append((f'every target that includes {file}', set.intersection(*map(set, includers)), [file],
                           os.path.dirname(file)))
        else:
            faults.append(f'{file}: no target of the build compiles this file nor includes it, so its includes are '
                          'held to no links; add it to a target (or remove it)')
    for name, linked, group, folder in groups:
        faults += area_faults(name, linked, group, folder)

    return report(faults, 'in includes or link lists')


if __name__ == '__main__':
    sys.exit(main())
