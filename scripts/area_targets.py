"""What the checks of scripts/ share: the areas' targets as their CMakeLists.txt declare them, the
text of a file as the preprocessor reads its directives, and the report of faults."""
import os
import re
import sys

CALL = re.compile(r'corv_area_(library|tests)\(\s*(\w+)(.*?)\)', re.S)
TOP_FOLDERS = ('platform', 'sdk', 'app', 'tests', 'bench')
LISTS = ('DEPS', 'PRIVATE_DEPS', 'SOURCES', 'LOADED')
FLAGS = ('NO_UNITY',)

# Text as the preprocessor reads it before directives: line splices joined and each comment replaced
# by a space. A header name in angle brackets is read whole (a "//" in it starts no comment), and
# so are string and character literals.
SPLICE = re.compile(r'\\[ \t]*\n')
LEXEME = re.compile(r'''
    (?P<header>^[ \t]*(?:\#|%:)[ \t]*(?:include|include_next|import)[ \t]*<[^>\n]*>)
  | (?P<raw>(?<!\w)(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)")
  | (?P<string>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?(?:\*/|\Z))
''', re.S | re.M | re.X)


class PreprocessedText:
    """A file's text with its line splices joined, its comments replaced by a space and its raw
    strings emptied (translation phases 2 and 3), so that a directive reads as the preprocessor
    reads it, and the file's line on which each line of the text starts."""

    def __init__(self, text):
        # Phase 2: a backslash at a line's end joins the next line to it.
        logical, starts, line = [''], [1], 1
        for i, piece in enumerate(SPLICE.split(text)):
            line += 1 if i else 0  # the newline a splice took out
            lines = piece.split('\n')
            logical[-1] += lines[0]
            for more in lines[1:]:
                line += 1
                logical.append(more)
                starts.append(line)
        spliced = '\n'.join(logical)
        # Phase 3: each comment becomes one space; a block comment's newlines go with it, so the
        # lines after it start later in the file.
        out, at, final_line, shifts = [], 0, 0, []
        for match in LEXEME.finditer(spliced):
            raw, comment = match.group('raw'), match.group('line_comment') or match.group('block_comment')
            if raw is None and comment is None:
                continue
            out.append(spliced[at:match.start()])
            final_line += spliced.count('\n', at, match.start())
            at = match.end()
            if raw is not None:
                # A raw string is one token, whatever its lines hold; its lines stay, empty.
                out.append('""' + '\n' * raw.count('\n'))
                final_line += raw.count('\n')
                continue
            out.append(' ')
            if '\n' in comment:
                shifts.append((final_line, comment.count('\n')))
        out.append(spliced[at:])
        self.text = ''.join(out)
        self._starts = starts
        self._shifts = shifts

    def line(self, offset):
        """The file's line on which the text's line holding offset starts."""
        index = self.text.count('\n', 0, offset)
        index += sum(lost for at, lost in self._shifts if at < index)
        return self._starts[min(index, len(self._starts) - 1)]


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
