"""What the checks of scripts/ share: the areas' targets as their CMakeLists.txt declare them, and
the report of faults."""
import os
import re
import sys

CALL = re.compile(r'corv_area_(library|tests)\(\s*(\w+)(.*?)\)', re.S)
TOP_FOLDERS = ('platform', 'sdk', 'app', 'tests', 'bench')
LISTS = ('DEPS', 'PRIVATE_DEPS', 'SOURCES', 'LOADED')
FLAGS = ('NO_UNITY',)


class Target:
    def __init__(self, kind, name, arguments):
        self.kind = kind  # 'library' or 'tests'
        self.name = name
        self.flags = set()
        self.lists = {key: [] for key in LISTS}
        current = None
        for word in re.sub(r'#[^\n]*', '', arguments).split():
            if word in self.lists:
                current = word
            elif word in FLAGS:
                self.flags.add(word)
            elif current:
                self.lists[current].append(word)

    @property
    def deps(self):
        return self.lists['DEPS']

    @property
    def private_deps(self):
        return self.lists['PRIVATE_DEPS']

    @property
    def loaded(self):
        """Outside libraries the area loads itself: their headers without a link."""
        return self.lists['LOADED']


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def find_targets(root):
    """folder (relative to root) -> Target, for every corv_area_library and corv_area_tests call."""
    targets = {}
    for top in TOP_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            if 'CMakeLists.txt' in files:
                for kind, name, arguments in CALL.findall(read(os.path.join(folder, 'CMakeLists.txt'))):
                    targets[os.path.relpath(folder, root)] = Target(kind, name, arguments)
    return targets


def report(faults, what):
    """Prints the faults; the exit status: 1 if there is one."""
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s) {what}', file=sys.stderr)
        return 1
    return 0
