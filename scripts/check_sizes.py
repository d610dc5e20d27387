#!/usr/bin/env python3
"""Names every product file over 800 lines and every function over 150.

A file that grows past ~800 lines or a function past ~150 holds more than one thing; the guide
(/work/shared/GUIDE.md, "Layout": keep files small and named after what they hold) asks that it be
split along its phases, into files or functions named after what each holds, and not squeezed
into fewer lines. The product is platform/, sdk/ and app/ (tests and benchmarks are not counted).
Every file the include roots mirror is counted, .inc and .def files among them. A function's lines
run from the first line of its declaration to its closing brace; its body is the brace after its
parameters, its member initializer list and its requires clause, whatever braces these hold (a
member's `total_{0}`, a default argument's `= {}`). A lambda counts with the function around it;
one at namespace scope is measured as a function of its own, and a body the reading cannot name is
measured all the same, under its first words.

Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import re
import sys

from area_targets import read, report
from check_unity import TYPE_KEYWORDS, skip_template_header, tokens

PRODUCT_FOLDERS = ('platform', 'sdk', 'app')
# Every file the include roots mirror (cmake/Areas.cmake, CORV_ROOT_SUFFIXES).
SUFFIXES = ('.h', '.hpp', '.inc', '.def', '.c', '.cc', '.cpp')
MAX_FILE_LINES = 800
MAX_FUNCTION_LINES = 150
ADVICE = 'split it along its phases (GUIDE.md, "Layout"), not squeezed'


ACCESS = ('public', 'private', 'protected')


def declaration(words):
    """(name, index of the first word of its declaration, what the words end in) of the function
    definition whose body a brace after the words would open, or None when they open no function (a
    class, an initializer, a namespace). What they end in: None, 'initializers' (its member
    initializer list) or 'requires' (its requires clause). The parameters are the last parenthesis
    at the statement's level before either, so that a macro's call standing before the function
    (without a semicolon) is no part of it."""
    rest, offset = list(words), 0
    while True:
        if len(rest) >= 2 and rest[0] in ACCESS and rest[1] == ':':
            rest, offset = rest[2:], offset + 2
            continue
        skipped = skip_template_header(rest)
        if len(skipped) == len(rest):
            break
        offset += len(rest) - len(skipped)
        rest = skipped
    if rest[:1] == ['extern']:
        # extern "C" before a function; `extern "C" {` alone opens a block.
        strip = 2 if len(rest) > 1 and rest[1].startswith('"') else 1
        if len(rest) <= strip:
            return None
        rest, offset = rest[strip:], offset + strip
    if not rest or rest[0] in ('namespace', 'enum'):
        return None
    depth, params, close, ending = 0, None, None, None
    for i, word in enumerate(rest):
        if word in ('(', '{', '['):
            if word == '(' and depth == 0:
                params = i
            depth += 1
        elif word in (')', '}', ']'):
            # A brace that closes one opened before the statement (an initializer's) opens nothing.
            depth = max(depth - 1, 0)
            if word == ')' and depth == 0:
                close = i
        elif depth == 0 and close is not None and word in (':', 'requires'):
            ending = 'initializers' if word == ':' else 'requires'
            break
    if params is None or close is None or close < params:
        return None
    head = rest[:params]
    # The declaration starts after the end of what stands before it (a macro's call, a brace); the
    # parentheses of `operator()` are its name's.
    start = max([i + 1 for i, w in enumerate(head) if w in (')', '}') and not (
        w == ')' and i >= 2 and head[i - 1] == '(' and head[i - 2] == 'operator')] + [0])
    head = head[start:]
    symbol = ''
    if 'operator' in head:
        at = head.index('operator')
        head, symbol = head[:at], 'operator' + ''.join(head[at + 1:])
    # A class's head, or an initializer; `struct sigaction* f(` names a type in its return type.
    if '=' in head or any(w in TYPE_KEYWORDS and not (
            i + 2 < len(head) and re.fullmatch(r'[A-Za-z_]\w*', head[i + 1]) and
            (head[i + 2] in ('*', '&') or re.fullmatch(r'[A-Za-z_]\w*', head[i + 2])))
            for i, w in enumerate(head)):
        return None
    # The qualified name, read backward: a word, then "::" or "~" before it, and so on; before an
    # operator's symbol only "::" may stand.
    name, wanted = [], ('::',) if symbol else ('word',)
    for word in reversed(head):
        if 'word' in wanted and re.fullmatch(r'[A-Za-z_]\w*', word):
            name.insert(0, word)
            wanted = ('::', '~')
        elif word in wanted:
            name.insert(0, word)
            wanted = ('word',) if word == '::' else ('::',)
        else:
            break
    whole = ''.join(name) + symbol
    return (whole, offset + start, ending) if whole else None


def function_name(words):
    """The name a function definition's tokens give it, or None when the statement opens no
    function."""
    found = declaration(words)
    return found[0] if found else None


LAMBDA_SPECIFIERS = {'mutable', 'noexcept', 'constexpr', 'consteval', 'static'}


def closing(words, at, opening, closer):
    """The index of the bracket that opens the one closing at words[at], or None."""
    depth = 0
    for i in range(at, -1, -1):
        depth += (words[i] == closer) - (words[i] == opening)
        if depth == 0:
            return i
    return None


def opens_lambda(words):
    """Whether a brace after the words opens a lambda's body: `[...]`, then perhaps `(...)`,
    specifiers and a trailing return type."""
    end = len(words)
    for i in range(len(words) - 1, -1, -1):
        if words[i] in ('(', ')', '[', ']', '{', '}', ';', '=', ','):
            break
        if words[i] == '->':
            end = i
            break
    while end > 0 and words[end - 1] in LAMBDA_SPECIFIERS:
        end -= 1
    if end > 0 and words[end - 1] == ')':
        start = closing(words, end - 1, '(', ')')
        if start is None:
            return False
        end = start
    if end > 0 and words[end - 1] == '>':
        start = closing(words, end - 1, '<', '>')
        end = start if start is not None else end
    if end == 0 or words[end - 1] != ']':
        return False
    start = closing(words, end - 1, '[', ']')
    # A lambda's introducer stands where an expression starts; an array's bound follows its name.
    return start is not None and (start == 0 or not re.fullmatch(r'\w+|\]|\)', words[start - 1]) or
                                  words[start - 1] == 'return')


def opens_scope(words):
    """Whether a brace after the words opens a namespace, an extern block or a class, after what
    a macro standing before it (without a semicolon) put there."""
    if 'namespace' in words:
        at = len(words) - 1 - words[::-1].index('namespace')
        if all(re.fullmatch(r'[A-Za-z_]\w*|::', w) for w in words[at + 1:]):
            return True
    if words[-2:-1] == ['extern'] and words[-1].startswith('"'):
        return True
    return any(w in ('class', 'struct', 'union') for w in skip_template_header(words)[:3])


def initializer(words):
    """Whether a brace after the words (no function's head) opens an initializer or an enum's
    list: after "=", or after the name it initializes, or at the start of a statement (a row of a
    table in a .inc file)."""
    return not words or '=' in words or re.fullmatch(r'[A-Za-z_]\w*|>|\]', words[-1]) is not None


def inside_declaration(words):
    """Whether a brace after a function's head still belongs to the declaration, not the body: a
    member's or a base's initializer (`total_{0}`), or a requires expression (`requires(T t) {`)."""
    found = declaration(words)
    if not found or not found[2]:
        return False
    if found[2] == 'initializers':
        return re.fullmatch(r'[A-Za-z_]\w*', words[-1]) is not None or words[-1] == '>'
    if words[-1] == 'requires':
        return True
    opening = closing(words, len(words) - 1, '(', ')') if words[-1] == ')' else None
    return opening is not None and opening > 0 and words[opening - 1] == 'requires'


def long_functions(text):
    """(name, first line, lines) of each function of the text longer than MAX_FUNCTION_LINES: a
    namespace-scope lambda is measured as a function of its own."""
    found = []
    # Each open brace: 'scope' (namespace, class, extern block), ('function', name, first line,
    # whether the statement around it goes on after it), 'init' (a brace inside a statement that is
    # not yet a body: an initializer, a default argument, a member's initializer) or 'other' (a
    # body's inner braces).
    stack = []
    statement = []  # (word, line) since the last ';', '{' or '}' at a scope, braces inside it kept

    def in_body():
        return any(entry == 'other' or isinstance(entry, tuple) for entry in stack)

    for kind, value, line in tokens(text):
        if value == '{':
            if in_body():
                stack.append('other')
                continue
            words = [w for w, _ in statement]
            first = statement[0][1] if statement else line
            head = declaration(words)
            name = head[0] if head else None
            if name:
                first = statement[head[1]][1]
            if opens_lambda(words):
                variable = [w for w in words[:words.index('=')] if re.fullmatch(r'[A-Za-z_]\w*', w)] \
                    if '=' in words else []
                stack.append(('function', variable[-1] if variable else 'a lambda', first, True))
            elif words.count('(') > words.count(')') or (name and inside_declaration(words)) or (
                    not name and not opens_scope(words) and initializer(words)) or (stack and stack[-1] == 'init'):
                # Still inside the statement: a default argument, a member's initializer, a variable's.
                stack.append('init')
                statement.append((value, line))
            elif name:
                stack.append(('function', name, first, False))
                statement = []
            elif opens_scope(words):
                stack.append('scope')
                statement = []
            else:
                # A body the reading cannot name: it is measured all the same, under its first words.
                stack.append(('function', ' '.join(words[:4]) or 'a block', first, False))
                statement = []
            continue
        if value == '}':
            if not stack:
                continue
            entry = stack.pop()
            if isinstance(entry, tuple):
                _, name, first, goes_on = entry
                if line - first + 1 > MAX_FUNCTION_LINES:
                    found.append((name, first, line - first + 1))
                if not goes_on and not in_body():
                    statement = []
            elif entry == 'init':
                statement.append((value, line))
            elif entry == 'scope':
                statement = []
            continue
        if in_body():
            continue
        if value == ';':
            # A semicolon inside a brace of the statement (a requires expression's) does not end it.
            if stack and stack[-1] == 'init':
                statement.append((value, line))
            else:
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
