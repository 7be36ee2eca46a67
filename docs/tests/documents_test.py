#!/usr/bin/env python3
"""The README is an entry page and the documents one whole (documents.py says what that takes):
small trees of documents first show each fault the check must catch, then the repository's own
README and docs/ are checked."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import documents  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

README = ('# Project\n\nSee [storage](docs/storage.md#a-kill), [the codes](docs/codes.md) and '
          '[testing](docs/testing.md).\n\n'
          '```sh\n' + 'word ' * 400 + '\n```\n\nA link in code is no link: `[x](nowhere.md)`; '
          'a URL is not followed: [site](https://example.com/x.md).\n')
COLUMNS = documents.STORAGE_COLUMNS
TABLE = ('| ' + ' | '.join(COLUMNS) + ' |\n' + '|---' * len(COLUMNS) + '|\n' +
         ''.join(f'| **{row}** (`file`) |' + ' nothing (`13011`) |' * (len(COLUMNS) - 1) + '\n'
                 for row in documents.STORAGE_ROWS))
STORAGE = '# Storage\n\n' + TABLE + '\n## A kill\n\nCodes: [codes](codes.md#the-codes), [back](../README.md).\n'
CODES = '# Codes\n\n## The codes\n\n| 13011 | error |\n'
TESTING = '# Testing\n\n| label | module |\n|---|---|\n| `nano` | the nanopb layer |\n| `docs` | the documents |\n'
SOUND = {'README.md': README, 'docs/storage.md': STORAGE, 'docs/codes.md': CODES,
         'docs/testing.md': TESTING, 'nano/CMakeLists.txt': 'ved_module(nano)\nved_module_tests(nano)\n',
         'nano/tests/NanoTest.cpp': '', 'docs/CMakeLists.txt': 'add_custom_target(docs_tests)\n',
         'app/CMakeLists.txt': 'ved_module_tests(app)  # no test source yet\n'}

# (what, the files changed from SOUND (None removes one), the problems reported, by their start)
CASES = [
    ('a sound tree, with a long code block, links in code and URLs', {}, []),
    ('a document the README does not link', {'docs/glossary.md': '# Glossary\n'},
     ['docs/glossary.md is not linked from README.md']),
    ('a link to a file that is not there', {'docs/codes.md': None},
     ['README.md links to docs/codes.md, which is not there', 'docs/storage.md links to codes.md, which is not']),
    ('a link to a heading that is not there', {'docs/storage.md': STORAGE.replace('## A kill', '## A power cut')},
     ['README.md links to docs/storage.md#a-kill, which docs/storage.md has no heading for']),
    ('a README over the size', {'README.md': README + ('x' * 99 + '\n\n') * 130},
     ['README.md is 15']),
    ('a paragraph over the words', {'README.md': README + '\n' + 'one two three\n' * 51},
     ['README.md has 153 words in one paragraph']),
    ('a list item over the words, its neighbours short',
     {'README.md': README + '\n- short\n- ' + 'word ' * 151 + '\n  more\n- short\n'},
     ['README.md has 153 words in one paragraph']),
    ('a storage table with an empty cell', {'docs/storage.md': STORAGE.replace('| nothing (`13011`) |', '|  |', 1)},
     ['docs/storage.md: row 1 (the intake logs) has an empty or missing cell']),
    ('a storage table without a column', {'docs/storage.md': STORAGE.replace(" a moment's outage |", '', 1)},
     ["docs/storage.md: the table's columns are"]),
    ('a storage table without a row', {'docs/storage.md': STORAGE.replace('| **its log**', '| **its file**', 1)},
     ["docs/storage.md: the table's rows are"]),
    ('a storage document that opens with no table', {'docs/storage.md': STORAGE.replace(TABLE, '')},
     ['docs/storage.md opens with no table']),
    ('a test label the testing document does not name',
     {'nano/CMakeLists.txt': 'ved_module_tests(nano LIBS x)\n',
      'vediriri/CMakeLists.txt': '  ved_module_tests(vediriri_core)\n', 'vediriri/tests/sub/CoreTest.cpp': ''},
     ['docs/testing.md does not name the test label vediriri_core']),
    ('a table row over the words', {'README.md': README + '\n| a | ' + 'b ' * 151 + '|\n'},
     ['README.md has 152 words in one paragraph']),
]


class DocumentsTest(unittest.TestCase):
    def test_the_check_on_small_trees(self):
        for what, changes, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, text in {**SOUND, **changes}.items():
                    if text is None:
                        continue
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), 'w', encoding='utf-8') as document:
                        document.write(text)
                found = documents.problems(root)
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start), f'{line!r} does not start with {start!r}')

    def test_the_readme_and_the_documents(self):
        found = documents.problems(ROOT)
        self.assertEqual(found, [], 'README.md and docs/:\n' + '\n'.join(found))


if __name__ == '__main__':
    unittest.main()
