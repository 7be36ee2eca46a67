#!/usr/bin/env python3
"""The unity build's check of file-scope names (cmake/unity_names.py) on pairs of small files: what
would break a unit holding both is reported, what would not is left alone."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import unity_names  # noqa: E402

# (what, first file, second file, the names reported)
CASES = [
    ('a helper in unnamed namespaces',
     'namespace {\nint helper(int x) { return x; }\n}  // namespace\n',
     'namespace {\nint helper(int y) {\n    return y + 1;\n}\n}\n', ['helper']),
    ('a static function and a constant',
     'static void log() {}\nconstexpr char kName[] = "a";\n',
     'static void log() { int x = 1; }\nstatic const char* const kName = "b";\n', ['kName', 'log']),
    ('a type in a named namespace, a test fixture',
     'namespace vedtest::messaging {\nclass Recording : public Base {\n    void f() {}\n};\n}\n',
     'namespace vedtest {\nnamespace messaging {\nstruct Recording {};\n}\n}\n', ['vedtest::messaging::Recording']),
    ('one name in an unnamed namespace and beside it',
     'namespace foundation {\nnamespace {\nstd::string lastComponent(const std::string& p) { return p; }\n}\n}\n',
     'namespace foundation {\nstd::string lastComponent(const std::string& path) {\n    return {};\n}\n}\n',
     ['foundation::lastComponent']),
    ('aliases to different types, a plain enumeration',
     'using Clock = std::chrono::steady_clock;\nenum { kBatch = 8, kLimit };\n',
     'using Clock = std::chrono::system_clock;\nenum Size { kSmall, kLimit = 2 };\n', ['Clock', 'kLimit']),
    ('a template and a variable initialised by braces',
     'template <class T>\nT twice(T v) { return v + v; }\nstd::atomic<int> counter{0};\n',
     'template <typename T>\nT twice(T w) {\n    return w * 2;\n}\nint counter = 0;\n', ['counter', 'twice']),
    ('overloads with other parameters', 'namespace {\nbool isDigit(char c) { return c; }\n}\n',
     'namespace {\nbool isDigit(char32_t c) { return c; }\n}\n', []),
    ('one alias twice, using-declarations, namespace aliases',
     'using Value = foundation::Value;\nusing foundation::Dictionary;\nnamespace fs = std::filesystem;\n',
     'using Value = foundation::Value;\nusing foundation::Dictionary;\nnamespace fs = std::filesystem;\n', []),
    ('declarations, members defined outside their class, specializations',
     'void shared();\nclass Engine;\nvoid Engine::start() {}\nint Engine::count = 0;\n'
     'template <> struct std::hash<Key> { size_t operator()(const Key&) const; };\n',
     'void shared();\nclass Engine;\nvoid Engine::start() { run(); }\nint Engine::count = 1;\n'
     'template <> struct std::hash<Key> { size_t operator()(const Key& k) const; };\n', []),
    ('names inside bodies, macros and the same name in other namespaces',
     'TEST(Suite, Case) {\n    int helper = 1;\n}\nstruct A {\n    int helper;\n};\nnamespace one {\nint x = 1;\n}\n'
     'void run() {\n    auto helper = [] {};\n}\n',
     'TEST(Suite, Case) {\n    int helper = 2;\n}\nstruct B {\n    void helper();\n};\nnamespace two {\nint x = 2;\n}\n'
     'void walk() {\n    struct helper {};\n}\n', []),
    ('what comments, literals and the preprocessor hold',
     '// int hidden = 1;\n/* void gone() {} */\nconst char* text = "namespace { int quoted; }";\n'
     '#define MAKE(x) int x = 0;\nconst char* raw = R"x(}; int insideRaw;)x";\nchar brace = \'{\';\n'
     'int big = 1\'000\'000;\n',
     '// int hidden = 2;\n/* void gone() {} */\nconst char* other = "{ int quoted; }";\n#define MAKE(x) int x = 1;\n'
     'int insideRaw2 = 0;\nchar other2 = \'}\';\nint big2 = 0;\n', []),
    ('a table initialised with braces, then a name after it',
     'const std::map<std::string, int> kTable = {\n    {"a", 1},\n    {"b", 2},\n};\nint after() { return 1; }\n',
     'std::vector<std::function<void(int)>> handlers;\nint after() { return 2; }\n', ['after']),
]


class UnityNamesTest(unittest.TestCase):
    def test_cases(self):
        for what, first, second, reported in CASES:
            with self.subTest(what):
                clashes = unity_names.clashes({'a.cpp': first, 'b.cpp': second})
                self.assertEqual(sorted(c[0] for c in clashes), sorted(reported))
                for _, one, other in clashes:
                    self.assertEqual((one, other), ('a.cpp', 'b.cpp'))

    def test_a_clash_fails_with_the_target_and_both_files(self):
        with tempfile.TemporaryDirectory() as directory:
            paths = []
            for name, text in (('one.cpp', 'namespace {\nint registry() { return 1; }\n}\n'),
                               ('two.cpp', 'namespace {\nint registry() { return 2; }\n}\n')):
                paths.append(os.path.join(directory, name))
                with open(paths[-1], 'w') as f:
                    f.write(text)
            list_file = os.path.join(directory, 'platform_foundation.files')
            with open(list_file, 'w') as f:
                f.write('\n'.join(paths) + '\n')
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                status = unity_names.main([list_file])
            self.assertEqual(status, 1)
            self.assertIn('platform_foundation: registry in ', output.getvalue())
            self.assertIn('one.cpp and ', output.getvalue())
            self.assertIn('two.cpp', output.getvalue())


if __name__ == '__main__':
    unittest.main()
