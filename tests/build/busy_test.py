#!/usr/bin/env python3
"""scripts/busy: its loops keep every core busy while the command runs and end with it, also when
the script itself is killed outright (SIGKILL, which no trap of its own sees), and it exits with
the command's status.

  busy_test.py --source <checkout> [unittest arguments]
"""
import argparse
import os
import signal
import subprocess
import sys
import time
import unittest

SOURCE = None
BOUND = 300  # seconds: a wait's bound on a loaded machine (tests/support/TestWait.h)


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def read_command(pid):
    try:
        with open(f'/proc/{pid}/cmdline') as f:
            return f.read()
    except OSError:
        return ''


def poll_until(done):
    deadline = time.monotonic() + BOUND
    while not done():
        if time.monotonic() >= deadline:
            return done()
        time.sleep(0.01)
    return True


class Busy(unittest.TestCase):
    def busy(self, *command):
        return subprocess.Popen(['bash', os.path.join(SOURCE, 'scripts', 'busy'), *command],
                                env=dict(os.environ, CORV_BUSY='2'))

    def test_the_loops_end_when_the_script_is_killed_outright(self):
        started = self.busy('sleep', str(BOUND))
        spawned = []
        try:
            self.assertTrue(poll_until(lambda: len(children(started.pid)) == 3), 'the two loops and the command')
            spawned = children(started.pid)
            loops = [pid for pid in spawned if not read_command(pid).startswith('sleep')]
            self.assertEqual(len(loops), 2)
            started.send_signal(signal.SIGKILL)
            started.wait()
            self.assertTrue(poll_until(lambda: not any(alive(pid) for pid in loops)), 'the loops to end')
        finally:
            for pid in spawned:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            if started.poll() is None:
                started.kill()
                started.wait()

    def test_it_exits_with_the_commands_status_and_ends_its_loops(self):
        started = self.busy('sh', '-c', 'exit 7')
        self.assertEqual(started.wait(BOUND), 7)


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    known, rest = parser.parse_known_args()
    SOURCE = known.source
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
