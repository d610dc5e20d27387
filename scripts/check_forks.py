#!/usr/bin/env python3
"""Names every fork whose child may call something other than an async-signal-safe function.

A fork copies only the thread that calls it: a lock another thread held at that moment (the
allocator's, the sanitizers', stdio's, the loader's) stays held for good in the child, so the child
of a threaded process (every test program and the product have threads) may call only
async-signal-safe functions until it execs or ends. Children that run more come from the tests'
fork server or a process with one thread (forkWithOneThread, tests/support/ForkServer.h), or from
posix_spawn (which system and popen use as well).

The check fails closed: what it cannot read through is a fault. In platform/, sdk/, app/, tests/
and bench/, every C and C++ file the include roots mirror, .inc and .def files among them (their text as the preprocessor reads it: line splices joined, digraphs read as what they
spell):
- Each call of fork, vfork, _Fork, clone, clone3 or forkpty (but a clone with CLONE_THREAD, which starts a
  thread) must be the right side of `VAR = ... fork(...);` followed at once by `if (VAR == 0)`,
  whose body ends by _exit, _Exit or abort and in between
  - calls, by their plain names, only the functions of SAFE and the reviewed helpers of its file
    (HELPERS), and nothing through a pointer, a member, a lambda or a template;
  - names only variables it can see declared with a plain type (integers, characters, pointers
    and arrays of them, the C library's plain structures) in the body, in the function before the
    fork or at file level, constants in capitals that the project does not define as macros, and
    errno;
  - names nothing qualified (std::...), declares no object of a class, allocates nothing, throws
    nothing, and leaves only by its end (no return, break, continue or goto).
- A name of one of those functions that is not called (taken as a pointer, in a macro), a token
  paste in a macro that could spell one of the names this check reads, daemon (whose child returns
  into the caller and runs on there), a raw system call that makes a process (SYS_clone...) and
  pthread_atfork (whose child handler runs after every fork) are faults.
- A death test of the test framework runs in the function after it sets the "threadsafe" style
  (the child execs the test program afresh); the "fast" style, and death_test_use_fork, fork the
  threaded test program and run the statement in the child.
A site it cannot prove that way is a fault, unless REVIEWED lists its file with the number of such
sites and why each is sound.

Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import re
import sys

from area_targets import PreprocessedText, paste_could_build, pastes, read, report
from check_unity import MACRO_DIRECTIVE, tokens

FOLDERS = ('platform', 'sdk', 'app', 'tests', 'bench')
# Every file the include roots mirror (cmake/Areas.cmake, CORV_ROOT_SUFFIXES): a .inc or .def file
# is compiled where a file includes it.
SUFFIXES = ('.h', '.hpp', '.inc', '.def', '.c', '.cc', '.cpp')
# The calls that return in a child as fork does (forkpty forks inside the C library).
FORKS = {'fork', 'vfork', '_Fork', 'clone', 'clone3', 'forkpty'}
# Forks whose child returns into the caller and runs on there: never sound in a threaded process.
DETACHING_FORKS = {'daemon'}
RAW_FORKS = re.compile(r'^(SYS|__NR)_(fork|vfork|clone|clone3)$')
DIRECTIVE_FORK = re.compile(r'\b(fork|vfork|_Fork|clone|clone3|forkpty|daemon|(SYS|__NR)_(fork|vfork|clone|clone3)|'
                            r'pthread_atfork)\b')
# A file that names none of these has nothing to read.
WATCHED = re.compile(r'\b(fork|vfork|_Fork|clone|clone3|forkpty|daemon|(SYS|__NR)_\w+|pthread_atfork|death_test_\w+|'
                     r'(EXPECT|ASSERT)_(DEATH|EXIT|DEBUG_DEATH)\w*)\b')
DEATH_TESTS = {f'{kind}_{what}' for kind in ('EXPECT', 'ASSERT')
               for what in ('DEATH', 'EXIT', 'DEBUG_DEATH', 'DEATH_IF_SUPPORTED')}
# The names a token paste could spell that the reading watches: a paste hides them from it.
PASTED_NAMES = sorted(FORKS | DETACHING_FORKS | DEATH_TESTS | {'pthread_atfork', 'death_test_use_fork', 'death_test_style'} |
                      {f'{prefix}_{name}' for prefix in ('SYS', '__NR') for name in ('fork', 'vfork', 'clone', 'clone3')})

# Async-signal-safe by POSIX (signal-safety(7)), and Linux system calls that take no lock of the
# C library. exec by path search (execvp, execlp) is not among them: resolve the path first.
SAFE = {
    '_exit', '_Exit', 'abort', 'accept', 'access', 'alarm', 'bind', 'chdir', 'chmod', 'chown',
    'clock_gettime', 'close', 'close_range', 'connect', 'creat', 'dup', 'dup2', 'dup3', 'execl',
    'execle', 'execv', 'execve', 'faccessat', 'fchdir', 'fchmod', 'fchown', 'fcntl', 'fdatasync',
    'fexecve', 'fstat', 'fsync', 'ftruncate', 'getegid', 'geteuid', 'getgid', 'getpgrp', 'getpid',
    'getppid', 'getuid', 'kill', 'link', 'listen', 'lseek', 'lstat', 'memcmp', 'memcpy', 'memmove',
    'memset', 'mkdir', 'mount', 'open', 'openat', 'pause', 'pipe', 'pipe2', 'poll', 'prctl',
    'pthread_sigmask', 'raise', 'read', 'readlink', 'recv', 'recvmsg', 'rename', 'rmdir', 'select',
    'send', 'sendmsg', 'setgid', 'setpgid', 'setrlimit', 'setsid', 'setuid', 'sigaction', 'sigaddset',
    'sigdelset', 'sigemptyset', 'sigfillset', 'signal', 'sigprocmask', 'sleep', 'socket', 'stat',
    'strlen', 'symlink', 'umask', 'uname', 'unlink', 'unshare', 'wait', 'waitpid', 'write',
    # The wait-status macros.
    'WIFEXITED', 'WEXITSTATUS', 'WIFSIGNALED', 'WTERMSIG',
}
# Words that may stand before a parenthesis or a name without being a call, a class or a variable.
SYNTAX = {'if', 'while', 'for', 'switch', 'sizeof', 'alignof', 'static_cast', 'reinterpret_cast',
          'const_cast', 'else', 'do', 'case', 'default', 'nullptr', 'true', 'false'}
PLAIN_TYPES = {'int', 'char', 'long', 'short', 'unsigned', 'signed', 'bool', 'void', 'size_t', 'ssize_t',
               'pid_t', 'uid_t', 'gid_t', 'mode_t', 'off_t', 'uint8_t', 'uint16_t', 'uint32_t', 'uint64_t',
               'int8_t', 'int16_t', 'int32_t', 'int64_t', 'uintptr_t', 'intptr_t', 'socklen_t', 'struct',
               'sigaction', 'sigset_t', 'rlimit', 'pollfd', 'timespec', 'iovec', 'msghdr', 'sig_atomic_t'}
QUALIFIERS = {'const', 'constexpr', 'static', 'volatile', 'extern', 'inline', 'register'}
REFUSED = {'new', 'delete', 'throw', 'try', 'catch', 'auto', 'operator', 'co_await', 'co_return',
           'co_yield', 'goto', 'return', 'break', 'continue', 'decltype', 'typeid', 'asm', '__asm__',
           'dynamic_cast', 'this'}
ENDINGS = {'_exit', '_Exit', 'abort'}
# Names that read no variable: the thread's error number.
PLAIN_NAMES = {'errno'}
CONSTANT = re.compile(r'^[A-Z][A-Z0-9_]*$')
CASTS = {'static_cast', 'reinterpret_cast', 'const_cast'}
# Words a declaration's type cannot hold: where a walk back from a name meets one, it is no
# declaration.
NOT_TYPES = SYNTAX | REFUSED | {'typedef', 'using', 'public', 'private', 'protected'}

# Functions of a file reviewed as async-signal-safe, which its children may call, and why.
HELPERS = {
    'tests/support/ForkServer.cpp': {
        'placeDescriptors': 'moves descriptors with fcntl, dup2 and close into arrays on the stack'},
    'tests/sdk/crash/CrashUploadTests.cpp': {
        'crashByStoreAt64': 'a store at address 64: what runs next is the crash reporter\'s signal handler, '
                            'async-signal-safe as a handler must be'},
    'tests/sdk/crash/CrashStopTests.cpp': {
        'faultByNullStore': 'a store through a null pointer: what runs next is the crash reporter\'s '
                            'signal handler, async-signal-safe as a handler must be',
        'terminateAsAnUncaughtExceptionDoes': 'std::terminate with the exception caught before the fork: '
                                              'the reporter\'s terminate handler, which in a forked '
                                              'child hands on at once to the app\'s, here abort'},
}

# Files with sites the reading above cannot prove, each reviewed: (how many, why each is sound).
REVIEWED = {
    'tests/support/ForkServer.cpp': (
        1, 'forkWithOneThread: fork itself, refused in a process with more than one thread'),
    'platform/foundation/SystemLog.cpp': (
        1, 'pthread_atfork: the child handler stores 0 into an atomic (the process id asked again)'),
    'platform/foundation/UUID.cpp': (
        1, 'pthread_atfork: the prepare handler takes the random pool\'s lock in the parent, so the '
           'child\'s handler finds the pool whole; it stores a number and releases that lock, which its '
           'own thread holds and no other thread waits for'),
    'platform/kernel/ThreadTrace.cpp': (
        1, 'the stop helper: a clone that shares the address space but is a process of its own, '
           'whose function (not instrumented) makes raw system calls only and touches no thread-local '
           'state of the thread that started it'),
}


def normalized(pre):
    """The text as the preprocessor reads it, with digraphs spelled as their tokens."""
    spelled = re.sub(r'<::(?![:>])', '< ::', pre.text)
    for digraph, token in (('%:%:', '##'), ('<%', '{'), ('%>', '}'), ('<:', '['), (':>', ']'), ('%:', '#')):
        spelled = spelled.replace(digraph, token)
    return spelled


def file_lines(pre, text):
    """The file's line of each line of the normalized text (which keeps the text's lines)."""
    starts, offset = [], 0
    for line in text.split('\n'):
        starts.append(pre.line(offset))
        offset += len(line) + 1
    return starts


def matching(toks, at, step):
    """The index of the bracket that matches toks[at], looking forward (step 1) from an opening one
    or backward (step -1) from a closing one; None when there is none."""
    pairs = {'(': ')', '[': ']', '{': '}', '<': '>'}
    if step > 0:
        inward, outward = toks[at][1], pairs[toks[at][1]]
    else:
        inward, outward = toks[at][1], {v: k for k, v in pairs.items()}[toks[at][1]]
    depth, i = 0, at
    while 0 <= i < len(toks):
        depth += (toks[i][1] == inward) - (toks[i][1] == outward)
        if depth == 0:
            return i
        i += step
    return None


class Scopes:
    """Where each token stands: at file level (a namespace, class or enum scope) or in a block,
    and the first token of the outermost block around it."""

    def __init__(self, toks):
        self.outer = [None] * len(toks)
        stack = []  # (is a block, index of its brace)
        for i, (_, value, _) in enumerate(toks):
            blocks = [at for block, at in stack if block]
            self.outer[i] = blocks[0] if blocks else None
            if value == '{':
                stack.append((not self.opens_scope(toks, i), i))
            elif value == '}' and stack:
                stack.pop()

    @staticmethod
    def opens_scope(toks, brace):
        words = []
        i = brace - 1
        while i >= 0 and toks[i][1] not in (';', '{', '}'):
            words.append(toks[i][1])
            i -= 1
        words.reverse()
        while words and words[0] in ('typedef', 'inline', 'export'):
            words = words[1:]
        if words[:1] == ['template'] and '>' in words:
            words = words[words.index('>') + 1:]
        if not words or words[0] == 'namespace' or (words[0] == 'extern' and len(words) == 2):
            return bool(words)
        if words[0] not in ('class', 'struct', 'union', 'enum'):
            return False
        rest = words[1:]
        if rest[:1] in (['class'], ['struct']):
            rest = rest[1:]
        # `struct sigaction action {}` declares a variable; `struct A : B {` and `struct A {` open one.
        while len(rest) > 1 and rest[1] == '::':
            rest = rest[2:]
        return len(rest) <= 1 or rest[1] in (':', 'final')

    def file_level(self, index):
        return self.outer[index] is None


def declarations(toks):
    """{index of a declared name: (whether its type is plain, whether it is a parameter's or a
    function's)} for each declaration the text shows."""
    found = {}
    for j, (kind, name, _) in enumerate(toks):
        if kind != 'word' or j + 1 >= len(toks) or toks[j + 1][1] not in ('=', ';', '[', ',', ')', '{', '(', ':'):
            continue
        if name in NOT_TYPES or name in PLAIN_TYPES or name in QUALIFIERS:
            continue
        k, types, plain = j - 1, 0, True
        while k >= 0:
            value = toks[k][1]
            if value in ('*', '&'):
                k -= 1
            elif toks[k][0] == 'word' and value not in NOT_TYPES:
                types += value not in QUALIFIERS
                plain = plain and (value in PLAIN_TYPES or value in QUALIFIERS)
                k -= 1
            elif value == '::':
                plain = False
                k -= 1
            elif value in ('>', '>>'):
                # A template's arguments: the type is not plain, wherever it starts.
                start = matching(toks, k, -1) if value == '>' else None
                plain, types = False, types + 1
                if start is None:
                    k = -1
                    break
                k = start - 1
            else:
                break
        boundary = toks[k][1] if k >= 0 else ';'
        if types == 0 or boundary not in (';', '{', '}', '(', ',', ':'):
            continue
        # At file level a name followed by a parenthesis is a function's, whose parameters stand as a
        # parameter's.
        found[j] = (plain, boundary in ('(', ',') or toks[j + 1][1] == '(')
        if boundary in (';', '{', '}'):
            # The other declarators of the statement: `int a[2] = {0, 0}, b;`.
            depth = 0
            for m in range(j + 1, len(toks)):
                value = toks[m][1]
                depth += (value in ('(', '[', '{')) - (value in (')', ']', '}'))
                if depth < 0 or (depth == 0 and value == ';'):
                    break
                if depth == 0 and value == ',':
                    n = m + 1
                    while n < len(toks) and toks[n][1] in ('*', '&'):
                        n += 1
                    if n < len(toks) and toks[n][0] == 'word':
                        found[n] = (plain, False)
    return found


def visible_names(toks, scopes, declared, at, body_end):
    """(plain, other): the names a child's body sees declared, by whether a declaration of the name
    has a type that is not plain: at file level (but functions and their parameters), in the
    function around toks[at] before it (its parameters too), and in the body."""
    start = scopes.outer[at]
    header = start
    if start is not None:
        while header > 0 and not (toks[header - 1][1] in (';', '{', '}') and scopes.file_level(header - 1)):
            header -= 1
    plain, other = set(), set()
    for j, (is_plain, parameter) in declared.items():
        in_function = header is not None and header <= j < at
        if (scopes.file_level(j) and not parameter and not in_function) or in_function or at < j < body_end:
            (plain if is_plain else other).add(toks[j][1])
    return plain, other


def call_through_expression(toks, i):
    """Whether the parenthesis at toks[i] calls something other than a plain name."""
    before = toks[i - 1][1] if i > 0 else ';'
    if before == ')':
        opening = matching(toks, i - 1, -1)
        return opening is None or opening == 0 or toks[opening - 1][1] not in ('if', 'while', 'for', 'switch')
    if before == ']':
        opening = matching(toks, i - 1, -1)
        # A lambda's introducer stands where an expression starts; a subscript follows one.
        return opening is None or opening == 0 or toks[opening - 1][1] not in ('(', ',', '=', ';', '{', '}')
    if before == '>':
        opening = matching(toks, i - 1, -1)
        return opening is None or opening == 0 or toks[opening - 1][1] not in CASTS
    return before == '}'


def body_faults(toks, first, end, helpers, names, macros):
    """What the child's statements toks[first:end] do that is not sound after a fork of a threaded
    process."""
    plain, other = names
    faults = []
    for i in range(first, end):
        kind, value, _ = toks[i]
        following = toks[i + 1][1] if i + 1 < len(toks) else ''
        before = toks[i - 1][1] if i > 0 else ''
        if value == '(' and call_through_expression(toks, i):
            faults.append('calls through a pointer, a lambda or an expression')
        if value == '::' and i > 0 and toks[i - 1][0] == 'word':
            faults.append(f'names {toks[i - 1][1]}::')
        if kind != 'word' or before == '::':
            continue
        if value in REFUSED:
            faults.append(f'uses {value}')
        elif before in ('.', '->'):
            if following == '(':
                faults.append(f'calls the member function {value}')
        elif following == '(' and value not in SAFE and value not in SYNTAX and value not in helpers:
            faults.append(f'calls {value}')
        elif following == '(' or following == '::' or value in SYNTAX or value in QUALIFIERS:
            pass
        elif value in PLAIN_TYPES:
            pass
        elif following not in ('<',) and i + 1 < len(toks) and toks[i + 1][0] == 'word':
            faults.append(f'declares a {value}')
        elif CONSTANT.match(value) and value not in macros:
            pass
        elif value in macros:
            faults.append(f'uses the macro {value}')
        elif value not in PLAIN_NAMES and (value not in plain or value in other):
            faults.append(f'uses {value}, which it does not see declared with a plain type')
    statements = [t for t in toks[first:end] if t[1] not in ('}', '{')]
    last_call = next((statements[j][1] for j in range(len(statements) - 1, -1, -1)
                      if statements[j][0] == 'word' and j + 1 < len(statements) and statements[j + 1][1] == '('
                      and (j == 0 or statements[j - 1][1] in (';', '{', '}'))), None)
    if last_call not in ENDINGS:
        faults.append('does not end by _exit, _Exit or abort')
    return faults


def child_body(toks, start):
    """(first, end) of the child's statements: toks[start] is the token after `)` of the `if`."""
    if start < len(toks) and toks[start][1] == '{':
        close = matching(toks, start, 1)
        return None if close is None else (start + 1, close)
    depth = 0
    for i in range(start, len(toks)):
        depth += {'(': 1, ')': -1}.get(toks[i][1], 0)
        if toks[i][1] == ';' and depth == 0:
            return start, i + 1
    return None


class Context:
    """What the reading of a file's children knows beside the tokens: the scopes, the declarations
    (read once, when a child is read), the file's reviewed helpers and the project's macros."""

    def __init__(self, toks, scopes, helpers, macros):
        self.toks, self.scopes, self.helpers, self.macros = toks, scopes, helpers, macros
        self._declared = None

    def declared(self):
        if self._declared is None:
            self._declared = declarations(self.toks)
        return self._declared


def site_faults(toks, at, context):
    """Why the fork at toks[at] is not proven sound, or [] when it is."""
    begin = at
    while begin > 0 and toks[begin - 1][1] not in (';', '{', '}'):
        begin -= 1
    end = at
    while end < len(toks) and toks[end][1] != ';':
        end += 1
    head = [t[1] for t in toks[begin:at]]
    if '=' not in head:
        return ['keeps no process id that an `if` tests']
    variable = head[head.index('=') - 1]
    test = [t[1] for t in toks[end + 1:end + 8]]
    if test not in (['if', '(', variable, '=', '=', '0', ')'], ['if', '(', '0', '=', '=', variable, ')']):
        return [f'is not told apart at once by `if ({variable} == 0)`']
    span = child_body(toks, end + 8)
    if span is None:
        return ['has no body that ends']
    names = visible_names(toks, context.scopes, context.declared(), at, span[1])
    return body_faults(toks, span[0], span[1], context.helpers, names, context.macros)


def arguments(toks, start):
    """The words between the parenthesis at toks[start] and its match."""
    close = matching(toks, start, 1)
    return [t[1] for t in toks[start:close if close is not None else len(toks)]]


def is_the_c_librarys(toks, at):
    """Whether the word at toks[at] names the C library's function, not a member, a method or a
    declaration of one."""
    before = toks[at - 1] if at > 0 else ('punct', ';', 0)
    if before[1] in ('.', '->'):
        return False
    if before[1] == '::' and at > 1 and toks[at - 2][0] == 'word':
        return False
    return not (before[0] == 'word' and before[1] not in SYNTAX and before[1] not in REFUSED)


def death_test_sets_threadsafe(toks, scopes, at):
    """Whether the function of the death test at toks[at] sets the "threadsafe" style before it."""
    start = scopes.outer[at]
    style = None
    for i in range(start if start is not None else 0, at):
        if toks[i][1] == 'death_test_style':
            style = next((t[1] for t in toks[i + 1:i + 6] if t[0] == 'string'), style)
    return style == '"threadsafe"'


def site_list(relative, pre, macros):
    """[(line, what)] of each site of the file the reading cannot prove sound."""
    spelled = normalized(pre)
    # A paste may spell a watched name that the text nowhere holds.
    found = [(line, 'a macro pastes a name (' + ' ## '.join(w or '<parameter>' for w in operands) + ') that could '
                    'spell a fork, where the check cannot follow it')
             for line, operands in pastes(pre) if paste_could_build(operands, PASTED_NAMES)]
    if not WATCHED.search(spelled):
        return found
    lines = file_lines(pre, spelled)
    # A directive that names a fork hides it from the reading.
    for number, line in enumerate(spelled.split('\n')):
        if re.match(r'\s*#', line) and DIRECTIVE_FORK.search(line):
            found.append((lines[number], 'a directive names a fork, where the check cannot follow it'))
    toks = [(kind, value, lines[line - 1]) for kind, value, line in tokens(spelled)]
    scopes = Scopes(toks)
    context = Context(toks, scopes, HELPERS.get(relative, {}), macros)
    for at, (kind, value, line) in enumerate(toks):
        if kind != 'word':
            continue
        following = toks[at + 1][1] if at + 1 < len(toks) else ''
        if RAW_FORKS.match(value):
            found.append((line, f'the raw system call {value} makes a process the check cannot follow'))
        elif value == 'pthread_atfork' and is_the_c_librarys(toks, at):
            found.append((line, 'pthread_atfork registers a handler that runs in the child of every fork'))
        elif value == 'death_test_use_fork':
            found.append((line, 'death_test_use_fork makes death tests fork the threaded test program'))
        elif value in DEATH_TESTS and following == '(':
            if not death_test_sets_threadsafe(toks, scopes, at):
                found.append((line, f'{value} runs in a function that does not set the "threadsafe" death test '
                                    'style first: the "fast" one runs the statement in a fork of the threaded '
                                    'test program'))
        elif value in DETACHING_FORKS and is_the_c_librarys(toks, at):
            found.append((line, f'{value} forks, and its child returns into the caller and runs on there'))
        elif value in FORKS and is_the_c_librarys(toks, at):
            if following != '(':
                found.append((line, f'{value} is named without a call, where the check cannot follow it'))
                continue
            # A clone into the same thread group starts a thread, not a copy of the process.
            if value.startswith('clone') and 'CLONE_THREAD' in arguments(toks, at + 1):
                continue
            faults = site_faults(toks, at, context)
            if faults:
                found.append((line, 'a fork whose child ' + '; '.join(sorted(set(faults)))))
    return found


def file_faults(relative, pre, macros):
    found = site_list(relative, pre, macros)
    reviewed = REVIEWED.get(relative, (0, ''))[0]
    if len(found) == reviewed:
        return []
    advice = ('after a fork in a threaded process only async-signal-safe calls: start the child with '
              'startTestProgramChild, forkWithOneThread or posix_spawn')
    faults = [f'{relative}:{line}: {what} ({advice})' for line, what in found]
    if reviewed:
        faults.append(f'{relative}: {len(found)} unproven fork site(s) where {reviewed} were reviewed '
                      '(scripts/check_forks.py, REVIEWED)')
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    root = os.path.abspath(parser.parse_args().root)
    texts = {}  # relative path: the text as the preprocessor reads it
    for top in FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(folder, name)
                    texts[os.path.relpath(path, root).replace(os.sep, '/')] = PreprocessedText(read(path))
    # A macro of the project's own may expand to a call: a child may not name one.
    macros = {name for pre in texts.values() for kind, name in MACRO_DIRECTIVE.findall(pre.text) if kind == 'define'}
    faults = []
    for relative, pre in texts.items():
        faults += file_faults(relative, pre, macros)
    return report(faults, 'in the children of forks')


if __name__ == '__main__':
    sys.exit(main())
