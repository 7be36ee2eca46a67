"""The console codes the stores log about their data, read from the source, and the ones
docs/console-codes.md lists.

A code is read where the source logs it:
- cloud messaging's reliable store logs through the messaging logger with an enumerator,
  kVEDMessagingMessageCodeRmq2PersistentStore<nnn>, which prints as I-RAZ013<nnn>;
- measurement logs through its monitor with the code as a literal (23xxx: the engine and its
  intake; 34xxx: the SQLite store), which prints as I-ZUD0<code>.
Comments are not read, so a code a comment names is not a logged one. The text of a code is
every string literal after it up to the end of its statement (or of the braces it sits in,
for a table of codes and texts); a code with no text after it takes the texts before it in
the same statement.

A listed code's text must be one the source logs for it, "…" standing for any part of it.

Which codes are about stored data is decided by their texts (THE RULE below): a code is about
stored data when one of its texts says a loss, a file set aside, moved, copied or cut, a wait
on another program, calls held in memory, or data that may be stored or sent twice. A code
whose text cannot be read from the source is taken as about stored data, so that a code moved
behind a helper is never silently left out.
"""

import os
import re

# The words of a text about stored data (case is ignored).
THE_RULE = re.compile(
    r'loss|\blost\b|\blose|aside|\bmoved\b|\bcop(y|ied)\b|\bcut\b|\bdeleted\b'  # a loss; a file set aside, copied, cut
    r'|another process'  # a wait on another program
    r'|in memory'  # calls held in memory
    r'|not taken in|stored again|sent again|sent once more',  # calls dropped, or stored or sent twice
    re.I)

FAMILIES = ('13', '23', '34')

LEVEL_WORDS = ('error', 'warning', 'notice', 'info', 'debug')

_TOKEN = re.compile(
    r'''(?P<comment>//[^\n]*|/\*.*?\*/)
      |(?P<string>R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*")
      |(?P<char>'(?:\\.|[^'\\\n])*')
      |(?P<name>[A-Za-z_]\w*)
      |(?P<number>\d[\w.']*)
      |(?P<punct>\S)''', re.X | re.S)

_MESSAGING_CODE = re.compile(r'kVEDMessagingMessageCodeRmq2PersistentStore(\d{3})')
_MEASUREMENT_CODE = re.compile(r'(23|34)\d{3}')
_MESSAGING_CALL = re.compile(r'logFunc(Debug|Info|Notice|Warning|Error)')


def _tokens(text):
    """(kind, text, line) of each token of C++ source, comments left out."""
    line, counted = 1, 0
    for match in _TOKEN.finditer(text):
        line += text.count('\n', counted, match.start())
        counted = match.start()
        kind = match.lastgroup if match.lastgroup != 'delim' else 'string'
        if kind != 'comment':
            yield kind, match.group(kind), line


def _literal(token):
    return token[1][1:-1] if token[1].startswith('"') else token[1]


def _texts(tokens, start, step):
    """The string literals from tokens[start] on (step 1) or back (step -1), adjacent ones joined,
    up to the end of the statement or of the braces they sit in."""
    texts = []
    previous_was_string = False
    i = start
    while 0 <= i < len(tokens) and tokens[i][1] not in (';', '}', '{'):
        if tokens[i][0] == 'string':
            piece = _literal(tokens[i])
            if previous_was_string:
                texts[-1] = texts[-1] + piece if step == 1 else piece + texts[-1]
            else:
                texts.append(piece)
            previous_was_string = True
        else:
            previous_was_string = False
        i += step
    return texts


def _measurement_levels(tokens, at):
    """The levels a monitor call passes before the code at tokens[at] (logWithLevel(1, ...), or
    `lost ? 1 : 4, ...`), as words; none when the code is not the second argument of such a call."""
    i = at - 1
    numbers = []
    depth = 0  # of the parentheses inside the level's expression
    while i >= 0 and (tokens[i][1] != '(' or depth > 0):
        if tokens[i][1] in (';', '{', '}'):
            return set()
        depth += {')': 1, '(': -1}.get(tokens[i][1], 0)
        if tokens[i][0] == 'number':
            numbers.append(int(tokens[i][1]))
        i -= 1
    if i < 1 or tokens[i - 1][1] != 'logWithLevel':
        return set()
    words = {0: 'error', 1: 'error', 2: 'error', 3: 'warning', 4: 'warning', 5: 'warning', 6: 'notice', 7: 'debug'}
    return {words.get(n, 'warning') for n in numbers}


def _messaging_levels(tokens, at):
    """The level of the messaging logger call the code at tokens[at] is passed to, as a word."""
    i = at - 1
    while i >= 0 and tokens[i][1] not in (';', '{', '}'):
        call = _MESSAGING_CALL.fullmatch(tokens[i][1])
        if call:
            return {call.group(1).lower()}
        i -= 1
    return set()


class Site:
    """One place the source logs a code: the file and line, the levels it logs at (empty where
    they cannot be read), and its texts."""

    def __init__(self, path, line, levels, texts):
        self.path, self.line, self.levels, self.texts = path, line, levels, texts

    def __repr__(self):
        return f'{self.path}:{self.line}'


def _sites_in(path, relative):
    with open(path, encoding='utf-8', errors='replace') as source:
        tokens = list(_tokens(source.read()))
    measurement = relative.startswith('measurement' + os.sep)
    for at, (kind, text, line) in enumerate(tokens):
        code = None
        if kind == 'name':
            match = _MESSAGING_CODE.fullmatch(text)
            is_definition = at + 1 < len(tokens) and tokens[at + 1][1] == '='
            if match and not is_definition:
                code = 13000 + int(match.group(1))
                levels = _messaging_levels(tokens, at)
        elif kind == 'number' and measurement and _MEASUREMENT_CODE.fullmatch(text) and tokens[at - 1][1] != '-':
            code = int(text)
            levels = _measurement_levels(tokens, at)
        if code is not None:
            texts = _texts(tokens, at + 1, 1) or _texts(tokens, at - 1, -1)
            yield code, Site(relative, line, levels, texts)


def logged_codes(root):
    """Every code of the three families the library sources under `root` log: {code: [Site]}.
    Tests, fuzz targets, benchmarks, the test tools and build trees are not read."""
    codes = {}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(name for name in subfolders
                               if not (name.startswith(('build', '.')) or name in ('tests', 'fuzz', 'bench', 'testing',
                                                                                   'docs')))
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            for code, site in _sites_in(path, os.path.relpath(path, root)):
                codes.setdefault(code, []).append(site)
    return codes


def is_about_stored_data(sites):
    texts = [text for site in sites for text in site.texts]
    return not texts or any(THE_RULE.search(text) for text in texts)


_LISTED = re.compile(r'^\|\s*`?(?:I-(?:RAZ|ZUD)0)?(\d{5})`?\s*\|([^|]*)\|([^|]*)\|', re.M)


class Listing:
    """A code's row in the document: the level words of its second cell, and its third, the text,
    as alternatives (" / " between them), each as the pieces that stand between its "…"."""

    def __init__(self, level, text):
        self.levels = {word for word in LEVEL_WORDS if word in level.lower()}
        self.text = text.strip()
        self.alternatives = [[piece.strip() for piece in alternative.split('…') if piece.strip()]
                             for alternative in self.text.split(' / ')]

    def says(self, texts):
        """Whether each alternative is one of `texts`, its "…" standing for any part of it."""
        return all(any(all(piece in text for piece in pieces) for text in texts) for pieces in self.alternatives)


def listed_codes(markdown):
    """The codes the document lists, one a table row whose first cell is the code (13011, or
    I-RAZ013011), whose second is its level and whose third its text: {code: Listing}."""
    listed = {}
    for match in _LISTED.finditer(markdown):
        code = int(match.group(1))
        if code // 1000 in (13, 23, 34):
            listed[code] = Listing(match.group(2), match.group(3))
    return listed


def problems(root, markdown):
    """What makes the document wrong about the source, one line each; none: it is right."""
    logged = logged_codes(root)
    listed = listed_codes(markdown)
    found = []
    for code, sites in sorted(logged.items()):
        if code not in listed and is_about_stored_data(sites):
            found.append(f'{code} is logged about stored data ({sites[0]}: "{(sites[0].texts or ["?"])[0]}") '
                         f'but not listed')
    for code, listing in sorted(listed.items()):
        if code not in logged:
            found.append(f'{code} is listed but nothing logs it')
            continue
        logged_levels = set().union(*(site.levels for site in logged[code]))
        if not listing.levels:
            found.append(f'{code} is listed without a level')
        elif not logged_levels <= listing.levels:
            found.append(f'{code} is listed at {", ".join(sorted(listing.levels))} but logged at '
                         f'{", ".join(sorted(logged_levels))}')
        if not listing.says([text for site in logged[code] for text in site.texts]):
            found.append(f'{code} is listed with the text "{listing.text}", which the source does not log')
    return found
