#!/usr/bin/env python3
"""The engine's facade keeps one public member function for each kind of call: counted from its
header (static ones included; constructors and the destructor left out), at most MOST.

Usage: facade_size_test.py HEADER [CLASS [MOST]]"""

import re
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree


def code_only(text):
    """The text with comments blanked and string and character literals emptied, so that no
    brace, parenthesis or semicolon inside them is taken for code."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith('//', i):
            i = text.find('\n', i)
            i = len(text) if i < 0 else i
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            i = len(text) if end < 0 else end + 2
            out.append(' ')
        elif text[i] in '"\'':
            quote = text[i]
            i += 1
            while i < len(text) and text[i] != quote:
                i += 2 if text[i] == '\\' else 1
            i += 1
            out.append(quote * 2)
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def public_functions(header, class_name):
    """The names of the class's public member functions, one per declaration, in order."""
    code = code_only(header)
    found = re.search(r'\bclass\s+' + re.escape(class_name) + r'\b[^;{]*\{', code)
    if not found:
        raise SystemExit('no class %s in the header' % class_name)
    names = []
    access = 'private'  # a class's members are private until a label says otherwise
    statement = ''
    depth = 0   # braces below the class body
    parens = 0  # parentheses open in the statement
    i = found.end()
    while i < len(code):
        c = code[i]
        i += 1
        if depth > 0:
            depth += {'{': 1, '}': -1}.get(c, 0)
            if depth == 0 and '(' in statement and not is_type_or_alias(statement):
                statement = end_statement(statement, access, class_name, names)
            continue
        if c == '}' and parens == 0:
            return names  # the end of the class
        if c == '{' and parens == 0:
            depth = 1  # a body: the function's, or a nested type's, or a member's braces
            continue
        if c == ';' and parens == 0:
            statement = end_statement(statement, access, class_name, names)
            continue
        parens += {'(': 1, ')': -1}.get(c, 0)
        statement += c
        label = re.fullmatch(r'\s*(public|protected|private)\s*:', statement)
        if label and parens == 0:
            access = label.group(1)
            statement = ''
    raise SystemExit('the class %s does not end' % class_name)


def is_type_or_alias(statement):
    return re.match(r'\s*(using|typedef|friend|struct|class|enum|union|static_assert)\b', statement) is not None


def end_statement(statement, access, class_name, names):
    """Records the statement's function when it declares a public one; an empty statement."""
    if access == 'public' and not is_type_or_alias(statement):
        declared = re.search(r'(~?\b[A-Za-z_]\w*|\boperator\s*\S+?)\s*\(', statement)
        if declared and declared.group(1) not in (class_name, '~' + class_name):
            names.append(declared.group(1))
    return ''


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    class_name = sys.argv[2] if len(sys.argv) > 2 else 'DAVMeasurement'
    most = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    with open(sys.argv[1], encoding='utf-8') as header:
        names = public_functions(header.read(), class_name)
    print('%s: %d public member functions (at most %d): %s' % (class_name, len(names), most, ', '.join(names)))
    return 0 if len(names) <= most else 1


if __name__ == '__main__':
    sys.exit(main())
