#!/usr/bin/env python3
"""Names every product file over 800 lines and every function over 150.

A file that grows past ~800 lines or a function past ~150 holds more than one thing; the guide
(/work/shared/GUIDE.md, "Layout": keep files small and named after what they hold) asks that it be
split along its phases, into files or functions named after what each holds, and not squeezed
into fewer lines. The product is platform/, sdk/ and app/ (tests and benchmarks are not counted).
A function's lines run from the first line of its declaration to its closing brace; a lambda
counts with the function around it.

Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import re
import sys

from area_targets import read, report
from check_unity import TYPE_KEYWORDS, skip_template_header, tokens

PRODUCT_FOLDERS = ('platform', 'sdk', 'app')
SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
MAX_FILE_LINES = 800
MAX_FUNCTION_LINES = 150
ADVICE = 'split it along its phases (GUIDE.md, "Layout"), not squeezed'


def function_name(words):
    """The name a function definition's tokens give it (the words before its first parenthesis),
    or None when the statement opens no function (a class, an initializer, a namespace)."""
    words = skip_template_header(words)
    if not words or words[0] in ('namespace', 'extern', 'enum') or '(' not in words:
        return None
    head = words[:words.index('(')]
    if any(w in TYPE_KEYWORDS for w in head):
        return None
    if any(w == '=' and (i == 0 or head[i - 1] != 'operator') for i, w in enumerate(head)):
        return None
    name = []
    for word in reversed(head):
        if re.fullmatch(r'[A-Za-z_~]\w*|::|operator|[^\w\s]+', word) and (not name or word in ('::', '~') or
                                                                          name[0] in ('::', '~')):
            name.insert(0, word)
        else:
            break
    return ''.join(name) or None


def long_functions(text):
    """(name, first line, lines) of each function of the text longer than MAX_FUNCTION_LINES."""
    found = []
    # Each open brace: 'scope' (namespace, class, extern block) or ('function', name, first line)
    # or 'other' (a body's inner braces, an initializer).
    stack = []
    statement = []  # (word, line) since the last ';', '{' or '}' at a scope
    for kind, value, line in tokens(text):
        in_body = any(entry != 'scope' for entry in stack)
        if value == '{':
            if in_body:
                stack.append('other')
                continue
            words = [w for w, _ in statement]
            first = statement[0][1] if statement else line
            name = function_name(words)
            if name:
                stack.append(('function', name, first))
            elif words[:1] in (['namespace'], ['extern']) or any(w in ('class', 'struct', 'union') for w in
                                                                 skip_template_header(words)[:3]):
                stack.append('scope')
            else:
                stack.append('other')
            statement = []
            continue
        if value == '}':
            if not stack:
                continue
            entry = stack.pop()
            if isinstance(entry, tuple):
                _, name, first = entry
                if line - first + 1 > MAX_FUNCTION_LINES:
                    found.append((name, first, line - first + 1))
            if not any(e != 'scope' for e in stack):
                statement = []
            continue
        if in_body:
            continue
        if value == ';':
            statement = []
            continue
        statement.append((value, line))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    root = os.path.abspath(parser.parse_args().root)
    faults = []
    for top in PRODUCT_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                text = read(path)
                lines = text.count('\n') + (0 if text.endswith('\n') or not text else 1)
                if lines > MAX_FILE_LINES:
                    faults.append(f'{relative}: {lines} lines, over {MAX_FILE_LINES}: {ADVICE}')
                for function, first, length in long_functions(text):
                    faults.append(f'{relative}:{first}: {function} has {length} lines, over {MAX_FUNCTION_LINES}: '
                                  f'{ADVICE}')
    return report(faults, 'of size')


if __name__ == '__main__':
    sys.exit(main())
