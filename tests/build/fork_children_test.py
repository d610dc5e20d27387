#!/usr/bin/env python3
"""scripts/check_forks.py on planted trees: it refuses each child of a fork it cannot show to call
only async-signal-safe functions until it execs or ends, each fork it cannot follow, and each death
test that would fork the threaded test program, and passes the sound children beside them.

  fork_children_test.py --source <checkout> [unittest arguments]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = None

# Each planted child, in a function of its own whose parameters are plain, and the fault its line
# names (None: the child is sound). The faults are those of children that hung or could: an
# allocation, a string, an environment change, stdio, a body of the test's own (by name, through a
# pointer or a lambda), an object of a class from the parent, a macro, a return into the caller.
HEAD = 'int start(int fd, const char* path, char** argv, char** env, char c, bool ready) {\n'
CHILDREN = {
    'sound': ('pid_t pid = fork();\nif (pid == 0) {\n  dup2(fd, 1);\n  close(fd);\n'
              '  execve(path, argv, env);\n  _exit(127);\n}\n', None),
    'sound_ternary': ('pid_t pid = ready ? ::fork() : -1;\nif (pid == 0) _exit(write(fd, &c, 1) == 1 ? 0 : 1);\n',
                      None),
    'sound_locals': ('int ends[2] = {-1, -1}, count = 0;\npid_t pid = fork();\nif (pid == 0) {\n'
                     '  struct sigaction action;\n  memset(&action, 0, sizeof action);\n'
                     '  action.sa_handler = SIG_DFL;\n  sigaction(SIGSEGV, &action, nullptr);\n'
                     '  int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);\n  if (quiet >= 0) dup2(quiet, 1);\n'
                     '  *static_cast<volatile char*>(static_cast<void*>(argv)) = 1;\n'
                     '  _exit(ends[1] + count + errno);\n}\n', None),
    # Read as the preprocessor reads it: digraphs (and a line splice, below).
    'digraph': ('pid_t pid = fork();\nif (pid == 0) <%\n  dup2(fd, 1);\n  setenv("A", "1", 1);\n  _exit(0);\n%>\n',
                'calls setenv'),
    'setenv': ('pid_t pid = fork();\nif (pid == 0) {\n  setenv("A", "1", 1);\n  _exit(0);\n}\n', 'calls setenv'),
    'printf': ('pid_t pid = fork();\nif (pid == 0) {\n  printf("child %d\\n", fd);\n  _exit(0);\n}\n',
               'calls printf'),
    'to_string': ('pid_t pid = fork();\nif (pid == 0) {\n  const char* n = std::to_string(3).c_str();\n'
                  '  _exit(n[0]);\n}\n', 'names std::'),
    'string': ('pid_t pid = fork();\nif (pid == 0) {\n  std::string log = path;\n  _exit(log.empty());\n}\n',
               'names std::'),
    'concatenation': ('pid_t pid = fork();\nif (pid == 0) {\n  open((home + "/log").c_str(), 0);\n  _exit(0);\n}\n',
                      'calls the member function c_str'),
    'parents_object': ('std::string home = path;\npid_t pid = fork();\nif (pid == 0) {\n  home += "/log";\n'
                       '  _exit(0);\n}\n', 'uses home, which it does not see declared with a plain type'),
    'object': ('pid_t pid = fork();\nif (pid == 0) {\n  TemporarySandbox own;\n  _exit(0);\n}\n',
               'declares a TemporarySandbox'),
    'body': ('pid_t pid = fork();\nif (pid == 0) {\n  body();\n  _exit(0);\n}\n', 'calls body'),
    'lambda': ('const auto run = [&] { setenv("A", "1", 1); };\npid_t pid = fork();\nif (pid == 0) {\n  run();\n'
               '  _exit(0);\n}\n', 'calls run'),
    'lambda_called_in_place': ('pid_t pid = fork();\nif (pid == 0) {\n  [&] { close(fd); }();\n  _exit(0);\n}\n',
                               'calls through a pointer, a lambda or an expression'),
    'pointer': ('void (*body)(int) = nullptr;\npid_t pid = fork();\nif (pid == 0) {\n  (*body)(fd);\n  _exit(0);\n}\n',
                'calls through a pointer, a lambda or an expression'),
    'macro': ('pid_t pid = fork();\nif (pid == 0) {\n  dup2(LOG_FD, 1);\n  _exit(0);\n}\n',
              'uses the macro LOG_FD'),
    'allocation': ('pid_t pid = fork();\nif (pid == 0) {\n  char* p = new char[8];\n  _exit(p[0]);\n}\n',
                   'uses new'),
    'return': ('pid_t pid = fork();\nif (pid == 0) {\n  if (fd < 0) return -1;\n  _exit(0);\n}\n', 'uses return'),
    'path_search': ('pid_t pid = fork();\nif (pid == 0) {\n  execvp(path, argv);\n  _exit(127);\n}\n',
                    'calls execvp'),
    'no_ending': ('pid_t pid = fork();\nif (pid == 0) {\n  close(0);\n}\n', 'does not end by _exit'),
    'untested': ('pid_t pid = fork();\nASSERT_GE(pid, 0);\nif (pid == 0) _exit(0);\n', 'is not told apart'),
    'returned': ('return fork();\n', 'keeps no process id'),
    'vfork': ('pid_t pid = vfork();\nif (pid == 0) {\n  setenv("A", "1", 1);\n  _exit(0);\n}\n', 'calls setenv'),
    # Forks the reading cannot follow.
    'named': ('pid_t (*make)() = fork;\npid_t pid = make();\nif (pid == 0) _exit(0);\n',
              'fork is named without a call'),
    'raw_system_call': ('pid_t pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);\nif (pid == 0) _exit(0);\n',
                        'the raw system call SYS_clone makes a process'),
    'clone_process': ('int pid = clone(run, stack, CLONE_VM | SIGCHLD, nullptr);\nif (pid < 0) return -1;\n',
                      'is not told apart'),
    'handler': ('pthread_atfork(nullptr, nullptr, [] { setenv("A", "1", 1); });\npid_t pid = 0;\n',
                'pthread_atfork registers a handler'),
}

# Whole files: the fault of the line, or None.
FILES = {
    'splice': ('int start() {\n  pid_t pid = fo\\\nrk();\n  if (pid == 0) {\n    setenv("A", "1", 1);\n    _exit(0);\n'
               '  }\n  return pid;\n}\n', 'calls setenv'),
    'in_directive': ('#define SPAWN fork\nint start() {\n  pid_t pid = SPAWN();\n  if (pid == 0) _exit(0);\n'
                     '  return pid;\n}\n', 'a directive names a fork'),
    'fast_death_test': ('TEST(Dying, Fast) {\n  EXPECT_DEATH(abort(), "");\n}\n',
                        'EXPECT_DEATH runs in a function that does not set the "threadsafe"'),
    'fast_again': ('TEST(Dying, FastAgain) {\n  GTEST_FLAG_SET(death_test_style, "threadsafe");\n'
                   '  GTEST_FLAG_SET(death_test_style, "fast");\n  ASSERT_EXIT(end(), ExitedWithCode(0), "");\n}\n',
                   'ASSERT_EXIT runs in a function that does not set the "threadsafe"'),
    'death_test_by_fork': ('int main() {\n  GTEST_FLAG_SET(death_test_use_fork, true);\n}\n',
                           'death_test_use_fork makes death tests fork'),
    # Forks inside the C library, and a fork's name pasted by a macro, which no text spells.
    'forkpty': ('int start(int* master) {\n  pid_t pid = forkpty(master, nullptr, nullptr, nullptr);\n'
                '  if (pid == 0) {\n    setenv("A", "1", 1);\n    _exit(0);\n  }\n  return pid;\n}\n', 'calls setenv'),
    'daemon': ('void background() {\n  if (daemon(0, 0) == 0) close(0);\n}\n', 'daemon forks, and its child returns'),
    'pasted': ('#define MAKE_PROCESS(a, b) a##b\nint start() {\n  return MAKE_PROCESS(fo, rk)();\n}\n',
               'a macro pastes a name (<parameter> ## <parameter>)'),
    'pasted_prefix': ('#define SPAWN(how) how %:%: ork\n', 'a macro pastes a name'),
    'pasted_death_test': ('#define DIES(kind) EXPECT_##kind\n', 'a macro pastes a name'),
    # Pastes that cannot spell a watched name.
    'pasted_other': ('#define FIELDS(Name) k##Name##Fields\n#define TYPE(reader) ZID_TYPE_##reader\n', None),
    'threadsafe_death_test': ('TEST(Dying, Threadsafe) {\n  GTEST_FLAG_SET(death_test_style, "threadsafe");\n'
                              '  EXPECT_EXIT(end(), ExitedWithCode(0), "");\n}\n', None),
}


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as f:
        f.write(text)


class Forks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='corv-forks-')

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def check(self):
        return subprocess.run([sys.executable, os.path.join(SOURCE, 'scripts', 'check_forks.py'), '--root', self.root],
                              capture_output=True, text=True)

    def test_refuses_every_child_and_fork_it_cannot_show_sound_and_passes_the_sound_ones(self):
        planted = {name: (HEAD + textwrap.indent(child, '  ') + '  return pid;\n}\n', fault)
                   for name, (child, fault) in CHILDREN.items()}
        planted.update(FILES)
        for name, (text, _) in planted.items():
            # A macro of the project's own, which may expand to anything.
            write(self.root, f'tests/low/{name}.cpp', '#include "tests/low/Log.h"\n' + text)
        write(self.root, 'tests/low/Log.h', '#pragma once\n#define LOG_FD open("/tmp/log", 1)\n')
        # Not forks: a member function, a declaration, a thread started by clone, a variable, text,
        # and children made by posix_spawn, system and popen.
        write(self.root, 'sdk/high/NotForks.cpp', textwrap.dedent('''
            Tree Tree::clone() const;
            Tree copy() { return tree.clone(); }
            int thread() { return clone(run, stack, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, nullptr); }
            bool fork = false;
            // pid_t pid = fork(); setenv("A", "1", 1);
            const char* text = "fork(); setenv()";
            int spawned() { return posix_spawn(&pid, path, nullptr, nullptr, argv, env) + system("true"); }
            '''))
        # A part of a file, which the include roots mirror and a file includes.
        write(self.root, 'platform/low/Spawn.inc', 'pid_t pid = fork();\nif (pid == 0) {\n  setenv("A", "1", 1);\n'
                                                   '  _exit(0);\n}\n')
        write(self.root, 'platform/low/Table.def', 'ROW(fork, 1)\n')
        done = self.check()
        self.assertEqual(done.returncode, 1)
        self.assertIn('platform/low/Spawn.inc:1: a fork whose child calls setenv', done.stdout)
        self.assertIn('platform/low/Table.def:1: fork is named without a call', done.stdout)
        for name, (_, fault) in planted.items():
            with self.subTest(planted=name):
                lines = [line for line in done.stdout.splitlines() if line.startswith(f'tests/low/{name}.cpp:')]
                if fault is None:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(len(lines), 1, done.stdout)
                    self.assertIn(fault, lines[0])
        self.assertNotIn('NotForks', done.stdout)
        self.assertNotIn('Log.h', done.stdout)

    def test_a_reviewed_file_passes_with_as_many_unproven_sites_as_were_reviewed_and_no_more(self):
        # The fork server's file is reviewed for one site (forkWithOneThread's own fork).
        one = 'pid_t forkWithOneThread() {\n  return fork();\n}\n'
        write(self.root, 'tests/support/ForkServer.cpp', one)
        self.assertEqual(self.check().returncode, 0)
        write(self.root, 'tests/support/ForkServer.cpp', one + 'pid_t again() {\n  return fork();\n}\n')
        done = self.check()
        self.assertEqual(done.returncode, 1)
        self.assertIn('tests/support/ForkServer.cpp: 2 unproven fork site(s) where 1 were reviewed', done.stdout)


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
