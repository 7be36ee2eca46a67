#!/usr/bin/env python3
"""docs/console-codes.md lists every code the stores log about their data (console_codes.py says
how a code is read and which are about stored data), at the level and with the text the source
logs it, and no code nothing logs. Small sources first show each fault the check must catch, then the
repository's own sources are checked against the document."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_codes  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

MEASUREMENT_LOSS = ('measurement/engine/Replay.cpp', '''
void f() {
    monitor->logWithLevel(1, 23228,
                          "Data loss. Intake log file unreadable from a byte on; the calls "
                          "are lost. File", Value(path));
}
''')
MESSAGING_ASIDE = ('Vediriri/Messaging/Store.cpp', '''
enum Codes : long { kVEDMessagingMessageCodeRmq2PersistentStore011 = 13011 };
void f() {
    logger()->logFuncError(__func__, refused ? kVEDMessagingMessageCodeRmq2PersistentStore022
                                             : kVEDMessagingMessageCodeRmq2PersistentStore011,
                           "RMQ database at path %@; it was moved aside", path);
}
''')
NOT_ABOUT_DATA = ('measurement/engine/Fetch.cpp', '''
void f() { monitor->logWithLevel(7, 23126, "Fetching configuration from the server"); }
// 23215 says a loss, but only in this comment: monitor->logWithLevel(1, 23215, "Data loss");
/* and 34025 in this one */
''')
BEHIND_A_HELPER = ('measurement/engine/Helper.cpp', '''
void g() { report(message, 23210); }
void h() { report(kMessages[3], 23211); }
''')
OUTSIDE_THE_FAMILIES = ('measurement/foundation/Validator.cpp', '''
void f() { report(3, 13011, "value lost"); monitor->logWithLevel(1, 12002, "Database deleted"); }
inline constexpr OSStatus errSecMissingEntitlement = -34018;
''')
LEVEL_BY_OUTCOME = ('measurement/foundation/Salvage.cpp', '''
void f() { monitor->logWithLevel(copy->lostAny() ? 1 : 4, 34025, "The rows that read are copied. Path", path); }
''')
IN_A_TEST = ('measurement/engine/tests/ReplayTest.cpp', '''
void f() { monitor->logWithLevel(1, 23203, "Data loss. Calls lost"); }
''')

LISTED_23228 = '| code | level | text |\n|---|---|---|\n| 23228 | error | Data loss. … the calls are lost. File |\n'
LISTED_BOTH_MESSAGING = ('| `I-RAZ013011` | error | RMQ database at path %@; it was moved aside |\n'
                         '| `I-RAZ013022` | error | RMQ database … moved aside |\n')

# (what, the sources, the document, the problems the check reports, by their start)
CASES = [
    ('a loss the document lists', [MEASUREMENT_LOSS], LISTED_23228, []),
    ('a loss the document leaves out', [MEASUREMENT_LOSS], '', ['23228 is logged about stored data']),
    ('a file set aside, under either of two codes, across lines', [MESSAGING_ASIDE], '',
     ['13011 is logged about stored data', '13022 is logged about stored data']),
    ('both messaging codes listed in the prefixed form', [MESSAGING_ASIDE], LISTED_BOTH_MESSAGING, []),
    ('a line about something else, and codes in comments', [NOT_ABOUT_DATA], '', []),
    ('a code listed that only a comment names', [NOT_ABOUT_DATA], '| 23215 | error | Data loss |\n',
     ['23215 is listed but nothing logs it']),
    ('a level that is not the one logged', [MEASUREMENT_LOSS], '| 23228 | warning | Data loss. |\n',
     ['23228 is listed at warning but logged at error']),
    ('a level that depends on the outcome, both listed', [LEVEL_BY_OUTCOME],
     '| 34025 | error or warning | The rows that read are copied. |\n', []),
    ('a level that depends on the outcome, one listed', [LEVEL_BY_OUTCOME], '| 34025 | error | … are copied … |\n',
     ['34025 is listed at error but logged at error, warning']),
    ('a listed code without a level', [MEASUREMENT_LOSS], '| 23228 | | Data loss. |\n',
     ['23228 is listed without a level']),
    ('a text that is not the one logged', [MEASUREMENT_LOSS], '| 23228 | error | Data loss. Intake log cut |\n',
     ['23228 is listed with the text "Data loss. Intake log cut", which the source does not log']),
    ('one of two texts that is not logged', [MESSAGING_ASIDE],
     LISTED_BOTH_MESSAGING.replace('moved aside |', 'moved aside / it is kept |', 1),
     ['13011 is listed with the text']),
    ('codes whose text is not beside them are taken as about stored data', [BEHIND_A_HELPER], '',
     ['23210 is logged about stored data', '23211 is logged about stored data']),
    ('codes of other families, other components and tests', [OUTSIDE_THE_FAMILIES, IN_A_TEST], '', []),
]


class ConsoleCodesTest(unittest.TestCase):
    def test_the_check_on_small_sources(self):
        for what, sources, document, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, text in sources:
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), 'w', encoding='utf-8') as source:
                        source.write(text)
                found = console_codes.problems(root, document)
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start), f'{line!r} does not start with {start!r}')

    def test_the_document_lists_every_code_the_stores_log_about_their_data(self):
        with open(os.path.join(ROOT, 'docs', 'console-codes.md'), encoding='utf-8') as document:
            found = console_codes.problems(ROOT, document.read())
        self.assertEqual(found, [], 'docs/console-codes.md is wrong about the source:\n' + '\n'.join(found))

    def test_removing_a_listed_code_is_caught(self):
        with open(os.path.join(ROOT, 'docs', 'console-codes.md'), encoding='utf-8') as document:
            markdown = document.read()
        for code in (13011, 23228, 34025):
            with self.subTest(code):
                rows = [row for row in markdown.splitlines(keepends=True)
                        if console_codes.listed_codes(row).keys() != {code}]
                found = console_codes.problems(ROOT, ''.join(rows))
                self.assertTrue(any(line.startswith(f'{code} is logged') for line in found), found)


if __name__ == '__main__':
    unittest.main()
