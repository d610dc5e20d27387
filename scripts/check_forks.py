#!/usr/bin/env python3
"""Names every fork whose child may call something other than an async-signal-safe function.

A fork copies only the thread that calls it: a lock another thread held at that moment (the
allocator's, the sanitizers', stdio's) stays held for good in the child, so the child of a
threaded process (every test program and the product have threads) may call only
async-signal-safe functions until it execs or ends. Children that run more come from the tests'
fork server or a process with one thread (forkWithOneThread, tests/support/ForkServer.h), or from
posix_spawn.

Each call of fork, vfork or clone (but a clone with CLONE_VM, which starts a thread) in platform/, sdk/, app/, tests/ and bench/ must be the right side
of `VAR = ... fork(...);` followed at once by `if (VAR == 0)` whose body calls only the functions
of SAFE (and the reviewed helpers of its file), declares no object of a class, names nothing
qualified (std::...), allocates nothing and throws nothing, and ends by _exit, _Exit or abort. A
site it cannot read that way is a fault, unless REVIEWED lists its file with the number of such
sites and why each is sound.

Prints each fault and exits 1 if there is one. --root checks another tree (the tests use it).
"""
import argparse
import os
import sys

from area_targets import read, report
from check_unity import tokens

FOLDERS = ('platform', 'sdk', 'app', 'tests', 'bench')
SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
FORKS = {'fork', 'vfork', 'clone', 'clone3'}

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
# Words that may stand before a parenthesis or a name without being a call or a class.
SYNTAX = {'if', 'while', 'for', 'switch', 'return', 'sizeof', 'alignof', 'static_cast',
          'reinterpret_cast', 'const_cast', 'else', 'do', 'break', 'continue', 'case', 'default'}
PLAIN_TYPES = {'int', 'char', 'long', 'short', 'unsigned', 'signed', 'bool', 'const', 'static',
               'volatile', 'size_t', 'ssize_t', 'pid_t', 'uid_t', 'gid_t', 'mode_t', 'off_t', 'uint8_t',
               'uint32_t', 'int32_t', 'int64_t', 'uint64_t', 'struct', 'sigaction', 'sigset_t'}
REFUSED = {'new', 'delete', 'throw', 'try', 'catch', 'auto', 'operator', 'co_await', 'goto'}
ENDINGS = {'_exit', '_Exit', 'abort'}

# Functions of a file reviewed as async-signal-safe, which its children may call.
HELPERS = {
    # Moves descriptors with fcntl, dup2 and close into arrays on the stack.
    'tests/support/ForkServer.cpp': {'placeDescriptors'},
    # A store through a null pointer (the reporter's signal handler runs next), and std::terminate
    # with the exception caught before the fork (the reporter's handler hands on at once).
    'tests/sdk/crash/CrashStopTests.cpp': {'faultByNullStore', 'terminateAsAnUncaughtExceptionDoes'},
}

# Files with sites the reading above cannot prove, each reviewed: (how many, why each is sound).
REVIEWED = {
    'tests/support/ForkServer.cpp': (
        1, 'forkWithOneThread: fork itself, refused in a process with more than one thread'),
}


def child_body(toks, start):
    """(first, end) of the child's statements: toks[start] is the token after `)` of the `if`."""
    if toks[start][1] == '{':
        depth = 0
        for i in range(start, len(toks)):
            depth += {'{': 1, '}': -1}.get(toks[i][1], 0)
            if depth == 0:
                return start + 1, i
        return None
    depth = 0
    for i in range(start, len(toks)):
        depth += {'(': 1, ')': -1}.get(toks[i][1], 0)
        if toks[i][1] == ';' and depth == 0:
            return start, i + 1
    return None


def body_faults(toks, helpers):
    """What the child's statements do that is not sound after a fork of a threaded process."""
    faults = []
    for i, (kind, value, _) in enumerate(toks):
        following = toks[i + 1][1] if i + 1 < len(toks) else ''
        before = toks[i - 1][1] if i > 0 else ''
        if value == '::' and i > 0 and toks[i - 1][0] == 'word':
            faults.append(f'names {toks[i - 1][1]}::')
        if kind != 'word':
            continue
        if value in REFUSED:
            faults.append(f'uses {value}')
        elif before in ('.', '->') and following == '(':
            faults.append(f'calls the member function {value}')
        elif following == '(' and value not in SAFE and value not in SYNTAX and value not in helpers:
            faults.append(f'calls {value}')
        elif (following not in ('(', '<') and i + 1 < len(toks) and toks[i + 1][0] == 'word' and
              value not in PLAIN_TYPES and value not in SYNTAX):
            faults.append(f'declares a {value}')
    statements = [t for t in toks if t[1] not in ('}', '{')]
    last_call = next((statements[j][1] for j in range(len(statements) - 1, -1, -1)
                      if statements[j][0] == 'word' and j + 1 < len(statements) and statements[j + 1][1] == '('
                      and (j == 0 or statements[j - 1][1] in (';', '{', '}'))), None)
    if last_call not in ENDINGS:
        faults.append('does not end by _exit, _Exit or abort')
    return faults


def site_faults(toks, at, helpers):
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
    return body_faults(toks[span[0]:span[1]], helpers)


def arguments(toks, start):
    """The words between the parenthesis at toks[start] and its match."""
    depth = 0
    for i in range(start, len(toks)):
        depth += {'(': 1, ')': -1}.get(toks[i][1], 0)
        if depth == 0:
            return [t[1] for t in toks[start:i]]
    return []


def file_faults(relative, text):
    toks = list(tokens(text))
    helpers = HELPERS.get(relative, set())
    found = []
    for at, (kind, value, line) in enumerate(toks):
        if kind != 'word' or value not in FORKS or at + 1 >= len(toks) or toks[at + 1][1] != '(':
            continue
        before = toks[at - 1] if at > 0 else ('punct', ';', 0)
        # A member function, a declaration or a qualified name (but ::fork) of another.
        if before[1] in ('.', '->') or (before[0] == 'word' and before[1] not in SYNTAX) or (
                before[1] == '::' and at > 1 and toks[at - 2][0] == 'word'):
            continue
        # A clone that shares the address space starts a thread, not a copy of the process.
        if value.startswith('clone') and 'CLONE_VM' in arguments(toks, at + 1):
            continue
        faults = site_faults(toks, at, helpers)
        if faults:
            found.append((line, sorted(set(faults))))
    reviewed = REVIEWED.get(relative, (0, ''))[0]
    if len(found) == reviewed:
        return []
    advice = ('after a fork in a threaded process only async-signal-safe calls: start the child with '
              'startTestProgramChild, forkWithOneThread or posix_spawn')
    faults = [f'{relative}:{line}: a fork whose child ' + '; '.join(why) + f' ({advice})' for line, why in found]
    if reviewed:
        faults.append(f'{relative}: {len(found)} unproven fork site(s) where {reviewed} were reviewed '
                      '(scripts/check_forks.py, REVIEWED)')
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    root = os.path.abspath(parser.parse_args().root)
    faults = []
    for top in FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(folder, name)
                    relative = os.path.relpath(path, root).replace(os.sep, '/')
                    faults += file_faults(relative, read(path))
    return report(faults, 'in the children of forks')


if __name__ == '__main__':
    sys.exit(main())
