"""What makes the README an entry page and the documents one whole: the README is at most
MOST_README_BYTES long, none of its paragraphs, list items or table rows is over
MOST_WORDS_PER_PARAGRAPH words (code blocks aside), it links to every Markdown file under docs/,
and every relative link of the README and of the documents leads to a file (and, with a #part,
to a heading of it) that is there. docs/testing.md names every test label `./dev test <label>`
takes (test_labels). And docs/storage.md opens with the table of what each device
event costs each store: its columns and rows as STORAGE_COLUMNS and STORAGE_ROWS say, no cell
empty."""

import os
import re

MOST_README_BYTES = 15000
MOST_WORDS_PER_PARAGRAPH = 150

STORAGE_COLUMNS = ['store', 'a kill', 'a power cut', 'a full disk', 'a read that fails once', 'a bad sector',
                   "a moment's outage", 'another program holding the file', 'a clock set back or forward',
                   'a moved container']
STORAGE_ROWS = ['the intake logs', 'the small files beside them', 'the measurement database', 'its log',
                'the messaging store', 'its log', 'the instance-ID and keychain files']

_FENCE = re.compile(r'^\s*```')
_ITEM = re.compile(r'^\s*([-*+]|\d+\.)\s')
_LINK = re.compile(r'(?<!!)\[[^\]]*\]\(([^)\s]+)\)')
_HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*#*\s*$', re.M)


def _prose_lines(markdown):
    """The lines outside code blocks, code blocks left as blank lines."""
    inside = False
    for line in markdown.splitlines():
        if _FENCE.match(line):
            inside = not inside
            yield ''
        else:
            yield '' if inside else line


def paragraphs(markdown):
    """The paragraphs, list items and table rows, each as its text."""
    blocks, current = [], []

    def close():
        if current:
            blocks.append(' '.join(current))
            current.clear()

    for line in _prose_lines(markdown):
        if not line.strip():
            close()
        elif line.lstrip().startswith('|'):
            close()
            blocks.append(line)
        elif line.startswith('#'):
            close()
            blocks.append(line)
        elif _ITEM.match(line):
            close()
            current.append(line)
        else:
            current.append(line)
    close()
    return blocks


def words(text):
    return len(re.findall(r'[^\s|]+', text))


def anchor(heading):
    """The part name a heading gets: lower case, punctuation but hyphens gone, spaces as hyphens."""
    text = re.sub(r'[`*_]|\[([^\]]*)\]\([^)]*\)', r'\1', heading).strip().lower()
    return re.sub(r'[^\w\- ]', '', text).replace(' ', '-')


def anchors(markdown):
    return {anchor(heading) for heading in _HEADING.findall('\n'.join(_prose_lines(markdown)))}


def links(markdown):
    """The relative links of a document, as (path, part): part is '' without a #."""
    found = []
    for line in _prose_lines(markdown):
        for target in _LINK.findall(re.sub(r'`[^`]*`', '', line)):
            if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                continue  # a URL
            path, _, part = target.partition('#')
            found.append((path, part))
    return found


def documents(root):
    """README.md and every Markdown file under docs/, relative to root."""
    found = ['README.md']
    for folder, subfolders, files in os.walk(os.path.join(root, 'docs')):
        subfolders.sort()
        found += sorted(os.path.relpath(os.path.join(folder, name), root) for name in files if name.endswith('.md'))
    return found


def _cells(row):
    return [cell.strip() for cell in row.strip().strip('|').split('|')]


def storage_table_problems(markdown):
    """What keeps the first table of docs/storage.md from having the columns and rows it must, each
    cell filled, one line each."""
    rows = []
    for line in _prose_lines(markdown):
        if line.lstrip().startswith('|'):
            rows.append(_cells(line))
        elif rows:
            break
    if len(rows) < 2:
        return ['docs/storage.md opens with no table']
    found = []
    if rows[0] != STORAGE_COLUMNS:
        found.append(f"docs/storage.md: the table's columns are {rows[0]}, not {STORAGE_COLUMNS}")
    names = [re.sub(r'[*`]', '', row[0]).split('(')[0].strip() for row in rows[2:]]
    if names != STORAGE_ROWS:
        found.append(f"docs/storage.md: the table's rows are {names}, not {STORAGE_ROWS}")
    for number, (name, row) in enumerate(zip(names, rows[2:]), 1):
        if len(row) != len(STORAGE_COLUMNS) or not all(row):
            found.append(f'docs/storage.md: row {number} ({name}) has an empty or missing cell')
    return found


def test_labels(root):
    """The labels `./dev test <label>` builds a target for: a module's, as its CMakeLists.txt gives it to
    ved_module_tests where its tests/ folder holds a source, and one whose <label>_tests target a
    CMakeLists.txt makes itself (the documents')."""
    labels = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if not name.startswith(('build', '.'))]
        if 'CMakeLists.txt' not in files:
            continue
        text = _read(root, os.path.relpath(os.path.join(folder, 'CMakeLists.txt'), root))
        tests = os.path.join(folder, 'tests')
        has_sources = os.path.isdir(tests) and any(name.endswith('.cpp') for _, _, names in os.walk(tests)
                                                   for name in names)
        if has_sources:
            labels.update(re.findall(r'^\s*ved_module_tests\(\s*(\w+)', text, re.M))
        labels.update(re.findall(r'^\s*add_custom_target\(\s*(\w+)_tests\b', text, re.M))
    return labels


def _read(root, path):
    with open(os.path.join(root, path), encoding='utf-8') as document:
        return document.read()


def problems(root):
    """What keeps the README from being an entry page, or the documents from being one whole, one line
    each; none: all is well."""
    found = []
    readme = _read(root, 'README.md')
    size = len(readme.encode('utf-8'))
    if size > MOST_README_BYTES:
        found.append(f'README.md is {size} bytes, over {MOST_README_BYTES}')
    for block in paragraphs(readme):
        if words(block) > MOST_WORDS_PER_PARAGRAPH:
            found.append(f'README.md has {words(block)} words in one paragraph: "{block[:60]}..."')
    linked_from_readme = {os.path.normpath(path) for path, _ in links(readme) if path}
    for path in documents(root):
        if path != 'README.md' and path not in linked_from_readme:
            found.append(f'{path} is not linked from README.md')
        text = _read(root, path)
        for target, part in links(text):
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
            if not os.path.exists(os.path.join(root, resolved)):
                found.append(f'{path} links to {target}, which is not there')
            elif part and resolved.endswith('.md') and part not in anchors(_read(root, resolved)):
                found.append(f'{path} links to {target or ""}#{part}, which {resolved} has no heading for')
    testing = os.path.join(root, 'docs', 'testing.md')
    if os.path.exists(testing):
        named = set(re.findall(r'`(\w+)`', _read(root, 'docs/testing.md')))
        found += [f'docs/testing.md does not name the test label {label}'
                  for label in sorted(test_labels(root) - named)]
    if os.path.exists(os.path.join(root, 'docs', 'storage.md')):
        found += storage_table_problems(_read(root, 'docs/storage.md'))
    return list(dict.fromkeys(found))  # a link made twice is said once
