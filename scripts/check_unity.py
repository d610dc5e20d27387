#!/usr/bin/env python3
"""Checks that compiling a target's files together in unity files cannot change what they mean.

A library or a test binary compiles its .cpp files in batches, each batch one translation unit
(cmake/Areas.cmake), so whatever a file declares at namespace scope is also seen by the files after
it in its batch. Two things could then change a later file's meaning without an error, or break
the build once files move between batches:

- a file-scope `using namespace` (at any namespace scope), which reaches the later files' lookups;
- a name a file keeps to itself (in an anonymous namespace, `static`, or a namespace-scope `const`
  or `constexpr` variable) that another file of the same target defines as well: in one batch the
  two clash, or one file's overload is picked by the other's calls;
- a macro a file defines and does not #undef before its end, which would rewrite the later files'
  text (directives read as the preprocessor reads them).

Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
Targets declared NO_UNITY are compiled file by file and are not checked.
"""
import argparse
import collections
import os
import re
import sys

from area_targets import BLANK, PreprocessedText, find_targets, includes, read, report

TOKEN = re.compile(r'''
    (?P<skip>//[^\n]*|/\*.*?\*/|[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<string>[uUL]?8?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|[uUL]?8?"(?:\\.|[^"\\\n])*"|[uUL]?8?'(?:\\.|[^'\\\n])*')
  | (?P<word>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|<<|>>|[{}()\[\];,<>=:~*&.#!%^|+\-/?])
''', re.S | re.X)
MACRO_DIRECTIVE = re.compile(rf'^{BLANK}*(?:#|%:){BLANK}*(define|undef){BLANK}+([A-Za-z_]\w*)', re.M)
# Files that a .cpp includes as part of its own text (tables, lists of a macro's uses).
PART_SUFFIXES = ('.inc', '.def')
TYPE_KEYWORDS = {'class', 'struct', 'union', 'enum'}
NOT_NAMES = {'const', 'constexpr', 'volatile', 'noexcept', 'override', 'final', 'operator', 'static',
             'inline', 'extern', 'thread_local', 'mutable', 'explicit', 'virtual', 'friend', 'typename',
             'template', 'unsigned', 'signed', 'int', 'long', 'short', 'char', 'bool', 'float', 'double',
             'void', 'auto', 'decltype', 'sizeof', 'alignas', 'return'}


def tokens(text):
    """(kind, text, line) of every token outside comments and preprocessor lines."""
    line = 1
    at_line_start = True
    in_directive = False
    for match in TOKEN.finditer(text):
        kind = match.lastgroup if match.lastgroup != 'delim' else 'string'
        if match.group('string') is not None:
            kind = 'string'
        value = match.group(0)
        if kind == 'newline':
            line += 1
            # A directive ends at a newline that no backslash continues.
            if in_directive and not text[:match.start()].rstrip(' \t').endswith('\\'):
                in_directive = False
            at_line_start = True
            continue
        if kind == 'skip':
            line += value.count('\n')
            continue
        if value == '#' and at_line_start:
            in_directive = True
        at_line_start = False
        if in_directive:
            line += value.count('\n')
            continue
        yield kind, value, line
        line += value.count('\n')
    # Text the pattern does not know (a stray character) is skipped by finditer.


def skip_template_header(words):
    """The statement's tokens after leading `template <...>` headers."""
    while words and words[0] == 'template' and len(words) > 1 and words[1] == '<':
        depth, i = 0, 1
        while i < len(words):
            if words[i] == '<':
                depth += 1
            elif words[i] == '>':
                depth -= 1
                if depth == 0:
                    break
            elif words[i] == '>>':
                depth -= 2
                if depth <= 0:
                    break
            i += 1
        words = words[i + 1:]
    return words


def without_attributes(words):
    """The statement's tokens without `__attribute__((...))`, `alignas(...)` and `[[...]]`."""
    out, i = [], 0
    while i < len(words):
        if words[i] in ('__attribute__', 'alignas', '__declspec') and i + 1 < len(words) and words[i + 1] == '(':
            depth, i = 0, i + 1
            while i < len(words):
                depth += {'(': 1, ')': -1}.get(words[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        if words[i] == '[' and i + 1 < len(words) and words[i + 1] == '[':
            while i < len(words) and not (words[i] == ']' and i + 1 < len(words) and words[i + 1] == ']'):
                i += 1
            i += 2
            continue
        out.append(words[i])
        i += 1
    return out


def declared_name(words):
    """The name a namespace-scope declaration declares, or None (qualified, unnamed, unknown, or
    a function-like macro's call such as a test's TEST(...))."""
    words = skip_template_header(without_attributes(words))
    if not words:
        return None
    if words[0] == 'using':
        if len(words) > 2 and words[2] == '=':
            return words[1]
        return None
    if words[0] == 'typedef':
        names = [w for w in words if re.fullmatch(r'[A-Za-z_]\w*', w) and w not in NOT_NAMES]
        return names[-1] if names else None
    depth = 0
    for i, word in enumerate(words):
        if word == '(' and depth == 0:
            break
        if word in TYPE_KEYWORDS and depth == 0:
            rest = [w for w in words[i + 1:] if w not in ('class', 'struct')]
            if rest and re.fullmatch(r'[A-Za-z_]\w*', rest[0]) and (len(rest) == 1 or rest[1] != '::'):
                return rest[0]
            return None
        if word == '<':
            depth += 1
        elif word == '>':
            depth -= 1
        elif word in ('=', '[', '{', ';') and depth == 0:
            break
    # A function (the word before the first parenthesis) or a variable (the word before "=", "[",
    # "{" or the end).
    end = len(words)
    depth = 0
    for i, word in enumerate(words):
        if word == '<':
            depth += 1
        elif word == '>':
            depth -= 1
        elif word in ('(', '=', '[', '{') and depth <= 0:
            end = i
            break
    if end == 0:
        return None
    name = words[end - 1]
    if not re.fullmatch(r'[A-Za-z_]\w*', name) or name in NOT_NAMES:
        return None
    if end >= 2 and words[end - 2] in ('::', 'operator', '~'):
        return None
    if end < len(words) and words[end] == '(' and re.fullmatch(r'[A-Z][A-Z0-9_]*', name):
        return None
    return name


def macros_left_defined(text):
    """(name, line) of each macro the file defines and has not undefined by its end."""
    read = PreprocessedText(text)
    defined = {}
    for match in MACRO_DIRECTIVE.finditer(read.text):
        if match.group(1) == 'define':
            defined[match.group(2)] = read.line(match.start())
        else:
            defined.pop(match.group(2), None)
    return sorted(defined.items(), key=lambda item: item[1])


class FileFacts:
    def __init__(self):
        self.using_directives = []  # lines
        self.local_names = {}  # qualified name -> (line, alias definition or None)


def scan(text):
    """The file-scope using-directives and the file-local names of a C++ file."""
    facts = FileFacts()
    # Each open brace: ('namespace', name) | ('anonymous', None) | ('extern', None) | ('other', None)
    stack = []
    statement = []  # tokens of the namespace-scope statement being read: (text, line)
    skip_to_semicolon = False

    def namespace_scope():
        return all(kind != 'other' for kind, _ in stack)

    def in_anonymous():
        return any(kind == 'anonymous' for kind, _ in stack)

    def qualified(name):
        return '::'.join([n for kind, n in stack if kind == 'namespace'] + [name])

    def record(words, line):
        if not words:
            return
        if words[0] == 'using' and len(words) > 1 and words[1] == 'namespace':
            facts.using_directives.append(line)
            return
        if words[0] in ('extern', 'friend', 'static_assert', 'namespace') or 'extern' in words:
            return
        local = in_anonymous() or 'static' in words
        head = skip_template_header(words)
        if not local and head and head[0] != 'using' and head[0] != 'typedef':
            # A namespace-scope const or constexpr variable, not inline, has internal linkage too.
            before = []
            for w in head:
                if w in ('(', '=', '{', '[', ';'):
                    break
                before.append(w)
            is_variable = '(' not in head or (head.index('(') > head.index('=') if '=' in head else False)
            local = is_variable and ('const' in before or 'constexpr' in before) and 'inline' not in before \
                and not any(w in TYPE_KEYWORDS for w in before) and '*' not in before[:-1]
        if not local:
            return
        name = declared_name(words)
        if name:
            # A type alias repeated with the same definition means the same in any batch.
            alias = ' '.join(head[3:]) if head[:1] == ['using'] else None
            facts.local_names.setdefault(qualified(name), (line, alias))

    for kind, value, line in tokens(text):
        if not namespace_scope():
            if value == '{':
                stack.append(('other', None))
            elif value == '}':
                stack.pop()
                if namespace_scope() and not skip_to_semicolon:
                    statement = []
            continue
        if value == '{':
            words = [w for w, _ in statement]
            first_line = statement[0][1] if statement else line
            if words[:1] == ['inline']:
                words = words[1:]
            if words[:1] == ['namespace']:
                names = [w for w in words[1:] if w != '::']
                if names:
                    # "namespace a::b {" opens one brace for both.
                    stack.append(('namespace', '::'.join(names)))
                else:
                    stack.append(('anonymous', None))
                statement = []
                continue
            if words[:1] == ['extern'] and len(words) == 2 and words[1].startswith('"'):
                stack.append(('extern', None))
                statement = []
                continue
            if not skip_to_semicolon:
                record(words, first_line)
            head = skip_template_header(words)
            brace_ends_statement = not (any(w in TYPE_KEYWORDS for w in head[:3]) or '=' in words)
            skip_to_semicolon = not brace_ends_statement
            stack.append(('other', None))
            if brace_ends_statement:
                statement = []
            continue
        if value == '}':
            if stack:
                stack.pop()
            statement = []
            skip_to_semicolon = False
            continue
        if value == ';':
            if not skip_to_semicolon and statement:
                record([w for w, _ in statement], statement[0][1])
            statement = []
            skip_to_semicolon = False
            continue
        statement.append((value, line))
    return facts


def batched_targets(root):
    """target name -> its batched .cpp files (relative to root): NO_UNITY targets left out."""
    targets = find_targets(root)
    result = {}
    for folder, target in sorted(targets.items()):
        if 'NO_UNITY' in target.flags:
            continue
        if target.lists['SOURCES']:
            result[target.name] = sorted(os.path.join(folder, n) for n in target.lists['SOURCES'])
            continue
        files = []
        for where, dirs, names in os.walk(os.path.join(root, folder)):
            rel = os.path.relpath(where, root)
            # A library's folder leaves out the folders of areas nested in it; a test binary takes all.
            dirs[:] = sorted(d for d in dirs if target.kind == 'tests' or os.path.join(rel, d) not in targets)
            files += [os.path.join(rel, n) for n in sorted(names) if n.endswith('.cpp')]
        result[target.name] = sorted(files)
    return result


def with_parts(root, file, seen=()):
    """(text, origins, faults): the file's text with each .inc or .def file it includes put in place
    of its include, and (file, line) of each line of that text."""
    text = read(os.path.join(root, file))
    parts = {}
    faults = []
    for line, delimiter, path in includes(text):
        if delimiter is None or not path.endswith(PART_SUFFIXES):
            continue
        found = next((os.path.normpath(os.path.join(base, path)) for base in ('', os.path.dirname(file))
                      if os.path.isfile(os.path.join(root, base, path))), None)
        if found is None or found in seen or found == file:
            faults.append(f'{file}:{line}: includes "{path}", which the check cannot read as part of the file '
                          f'({"it includes itself" if found else "no such file from the root or beside it"})')
        else:
            parts[line] = found
    lines, origins = [], []
    for number, content in enumerate(text.split('\n'), 1):
        if number in parts:
            part, part_origins, part_faults = with_parts(root, parts[number], seen + (file,))
            lines += part.split('\n')
            origins += part_origins
            faults += part_faults
        else:
            lines.append(content)
            origins.append((file, number))
    return '\n'.join(lines), origins, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    root = os.path.abspath(parser.parse_args().root)
    faults = []
    for target, files in sorted(batched_targets(root).items()):
        owners = collections.defaultdict(list)
        for file in files:
            text, origins, part_faults = with_parts(root, file)
            faults += part_faults

            def where(line):
                at, number = origins[min(line, len(origins)) - 1]
                return f'{at}:{number}'

            facts = scan(text)
            for name, line in macros_left_defined(text):
                faults.append(f'{where(line)}: the macro {name} reaches the files batched after it; '
                              f'#undef it at the end of the file')
            for line in facts.using_directives:
                faults.append(f'{where(line)}: a file-scope `using namespace` reaches the files batched after it; '
                              f'qualify the names or put the directive in a function')
            for name, (line, alias) in facts.local_names.items():
                owners[name].append((where(line), alias))
        for name, places in sorted(owners.items()):
            aliases = {alias for _, alias in places}
            if len(places) > 1 and (None in aliases or len(aliases) > 1):
                places_text = ', '.join(at for at, _ in places)
                faults.append(f'{target}: the file-local name {name} is defined in {len(places)} files ({places_text}); '
                              f'rename it, or share one definition')
    return report(faults, 'that unity batches could turn into a change of meaning')


if __name__ == '__main__':
    sys.exit(main())
