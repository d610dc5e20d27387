"""What the checks of scripts/ share: the areas' targets as their CMakeLists.txt declare them, the
text of a file as the preprocessor reads its directives, the directives themselves (includes and
the token pastes of macros), and the report of faults."""
import itertools
import os
import re
import sys

CALL = re.compile(r'corv_area_(library|tests)\(\s*(\w+)(.*?)\)', re.S)
TOP_FOLDERS = ('platform', 'sdk', 'app', 'tests', 'bench')
LISTS = ('DEPS', 'PRIVATE_DEPS', 'SOURCES', 'LOADED')
FLAGS = ('NO_UNITY',)

# The white space the preprocessor accepts between the tokens of a directive's line: space, tab, form
# feed and vertical tab, and the carriage return of a line that ends in CR LF. Every reading of a
# directive in the checks goes through it (directive() below), so that none of them misses
# a directive that the compiler reads.
BLANK = r'[ \t\f\v\r]'


def directive(names):
    """The lines whose first token is "#" (or its digraph "%:") and whose next is one of names (a
    pattern): group 1 the name, group 2 the rest of the line. Read it over PreprocessedText.text."""
    return re.compile(rf'^{BLANK}*(?:#|%:){BLANK}*({names})\b{BLANK}*(.*)$', re.M)


# Text as the preprocessor reads it before directives: line splices joined and each comment replaced
# by a space. A header name in angle brackets is read whole (a "//" in it starts no comment), and
# so are string and character literals.
SPLICE = re.compile(rf'\\{BLANK}*\n')
LEXEME = re.compile(r'''
    (?P<header>^BLANK*(?:\#|%:)BLANK*(?:include|include_next|import)BLANK*<[^>\n]*>)
  | (?P<raw>(?<!\w)(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)")
  | (?P<string>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?(?:\*/|\Z))
'''.replace('BLANK', BLANK), re.S | re.M | re.X)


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


INCLUDE = directive('include|include_next|import')
HAS_INCLUDE = re.compile(r'__has_include(?:_next)?\s*\(\s*([<"])([^>"]*)[>"]')


def includes(text):
    """(line, delimiter, path) of each include of a text (or a PreprocessedText), and of each
    __has_include; delimiter None for an include through a macro."""
    read_as = text if isinstance(text, PreprocessedText) else PreprocessedText(text)
    for match in INCLUDE.finditer(read_as.text):
        line = read_as.line(match.start())
        rest = match.group(2).strip()
        quoted = re.match(r'"([^"]*)"|<([^>]*)>', rest)
        if quoted:
            yield line, '"' if quoted.group(1) is not None else '<', quoted.group(1) or quoted.group(2) or ''
        else:
            yield line, None, rest
    for match in HAS_INCLUDE.finditer(read_as.text):
        yield read_as.line(match.start()), match.group(1), match.group(2)


# A macro's definition: its name, its parameters when it has them, its replacement list.
DEFINE_WITH_BODY = directive('define')
MACRO_HEAD = re.compile(r'([A-Za-z_]\w*)(?:\(([^)]*)\))?(.*)$', re.S)
PASTE_TOKEN = re.compile(r'##|%:%:|[A-Za-z_]\w*|\.?\d(?:[\w.]|[eEpP][+-])*|"(?:\\.|[^"\\])*"|\S')


def pastes(read_as):
    """(line, operands) of each chain of token pastes ("a ## b ## c") in the macros a
    PreprocessedText defines; each operand is the text of a token, or None for a parameter of the
    macro (which may be replaced by anything)."""
    for match in DEFINE_WITH_BODY.finditer(read_as.text):
        head = MACRO_HEAD.match(match.group(2))
        if not head:
            continue
        # A parameter list only when the parenthesis follows the name at once.
        params, body = set(), head.group(3)
        if head.group(2) is not None and match.group(2)[len(head.group(1))] == '(':
            params = {p.strip().rstrip('.').strip() for p in head.group(2).split(',')} | {'__VA_ARGS__'}
        elif head.group(2) is not None:
            body = match.group(2)[len(head.group(1)):]
        words = PASTE_TOKEN.findall(body)
        i = 0
        while i < len(words):
            if i + 1 < len(words) and words[i + 1] in ('##', '%:%:'):
                chain = [words[i]]
                while i + 2 < len(words) and words[i + 1] in ('##', '%:%:'):
                    chain.append(words[i + 2])
                    i += 2
                yield read_as.line(match.start()), [None if w in params else w for w in chain]
            i += 1


def paste_could_build(operands, names, prefix=False):
    """Whether a paste of the operands (None: a parameter, which may be anything) could spell one
    of the names, or with prefix a name that starts with one of them (case ignored)."""
    for name in names:
        if prefix:
            head = ''.join(itertools.takewhile(lambda w: w is not None, operands)).lower()
            if head.startswith(name.lower()) or (None in operands and name.lower().startswith(head)):
                return True
        elif re.fullmatch(''.join(r'\w*' if w is None else re.escape(w) for w in operands), name):
            return True
    return False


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
