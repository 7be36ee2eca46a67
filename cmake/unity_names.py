#!/usr/bin/env python3
"""The rule of the unity build (cmake/Modules.cmake), checked from the text of the sources.

A target's files compile together, several to a unit, so a name that two of its files define at
namespace scope (in an unnamed namespace, static, a type, an alias, a function or a variable) breaks
the build as soon as the two land in one unit, which adding or renaming any file of the target may
cause. This reads each file's namespace-scope definitions (not what is inside a function or class
body, not declarations without a body, not out-of-line members such as `void Foo::bar() {`) and
names every one that two files of one target define. An alias that says the same thing twice, a
using-declaration and overloads (a function's name with other parameter types) are no clash.

  unity_names.py <list file>...
A list file (<target>.files) names one target's files, one a line. Status 1 with one line per
clash ("<target>: <name> in <file> and <file>"), 0 without.

What it does not see: names a macro defines (TEST(...) and the like; a clash there fails the link
of the test program instead) and code the preprocessor removes. The reading is lexical: it follows
comments, string and character literals (raw ones too), preprocessor lines and brackets.
"""

import os
import re
import sys

_PUNCTUATION = ('::', '->', '...', '<<', '>>', '<=', '>=', '==', '!=', '&&', '||')
_IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
_NUMBER = re.compile(r"\.?[0-9](?:[0-9A-Za-z_.]|'(?=[0-9A-Za-z])|[eEpP][+-])*")
_RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]{0,16})\(')


def tokens(text):
    """The tokens of C++ source `text`, without comments and preprocessor lines; a string or
    character literal becomes one token ("" or '')."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            line_start = True
            i += 1
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if line_start and c == '#':
            # To the end of the line, with its continuations.
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    i += 1
                i += 1
            continue
        line_start = False
        if text.startswith('//', i):
            end = text.find('\n', i)
            i = n if end < 0 else end
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            i = n if end < 0 else end + 2
            continue
        raw = _RAW_STRING.match(text, i)
        if raw:
            end = text.find(')' + raw.group(1) + '"', raw.end())
            i = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""')
            continue
        identifier = _IDENTIFIER.match(text, i)
        if identifier:
            word = identifier.group(0)
            if word in ('u8', 'u', 'U', 'L') and identifier.end() < n and text[identifier.end()] in '"\'':
                i = identifier.end()
                continue
            out.append(word)
            i = identifier.end()
            continue
        number = _NUMBER.match(text, i)
        if number:
            out.append('0')
            i = number.end()
            continue
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
            continue
        for p in _PUNCTUATION:
            if text.startswith(p, i):
                out.append(p)
                i += len(p)
                break
        else:
            out.append(c)
            i += 1
    return out


_OPEN = {'(': ')', '[': ']', '{': '}'}


def _skip_group(toks, i):
    """The index after the bracket group opening at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] in _OPEN:
            depth += 1
        elif toks[i] in (')', ']', '}'):
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def _skip_angles(toks, i):
    """The index after the template argument list opening at toks[i] ('<')."""
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t in _OPEN:
            i = _skip_group(toks, i)
            continue
        if t == '<':
            depth += 1
        elif t == '>':
            depth -= 1
        elif t == '>>':
            depth -= 2
        i += 1
        if depth <= 0:
            return i
    return i


_NOT_NAMES = {'decltype', 'alignas', 'noexcept', 'sizeof', 'int', 'char', 'void', 'bool', 'double', 'float', 'long',
              'short', 'unsigned', 'signed', 'auto', 'const', 'constexpr', 'static', 'inline'}


def _definitions_of(statement, has_body):
    """[(kind, name, what)] for what a namespace-scope statement defines. `what` tells apart two
    aliases of one name: those that say the same thing are no clash."""
    s = list(statement)
    while s and s[0] == 'template' and len(s) > 1 and s[1] == '<':
        s = s[_skip_angles(s, 1):]
    while s and s[0] == '[' and len(s) > 1 and s[1] == '[':
        s = s[_skip_group(s, 0):]
    if not s:
        return []
    head = s[0]
    if head in ('static_assert', 'friend', 'extern'):
        return []
    if head == 'using':
        if len(s) > 2 and s[1] != 'namespace' and s[2] == '=':
            return [('alias', s[1], ' '.join(s[3:]))]
        return []  # a using-directive or a using-declaration
    if head == 'typedef':
        names = [t for t in s if _IDENTIFIER.fullmatch(t)]
        return [('alias', names[-1], ' '.join(s[1:]))] if names else []
    if head == 'namespace':  # an alias: namespace x = y;
        return [('alias', s[1], ' '.join(s[3:]))] if len(s) > 3 and s[2] == '=' else []
    if len(s) > 1 and s[1] == '(' and _IDENTIFIER.fullmatch(head):
        return []  # a macro at namespace scope (TEST_F(...) {...}) or a constructor's definition
    kind_index = next((k for k, t in enumerate(s) if t in ('class', 'struct', 'union', 'enum')), None)
    if kind_index is not None and '(' not in s[:kind_index] and '=' not in s[:kind_index]:
        return _type_definitions(s, kind_index, has_body)
    # A function or a variable: its name is the identifier before the first of ( = [ { ; outside
    # template arguments, unless it is qualified (a member defined outside its class).
    k = 0
    while k < len(s) and s[k] not in ('(', '=', '[', '{', ';'):
        k = _skip_angles(s, k) if s[k] == '<' else k + 1
    if k == len(s) or k == 0 or 'operator' in s[:k]:
        return []
    name = s[k - 1]
    if not _IDENTIFIER.fullmatch(name) or name in _NOT_NAMES or (k > 1 and s[k - 2] in ('::', '~')):
        return []
    if s[k] == '(':
        # Without a body: a function declared, or a variable made by a constructor call.
        return [('function', name, _parameter_types(s[k:_skip_group(s, k)]))] if has_body else []
    return [('variable', name, None)]


def _parameter_types(group):
    """The types of a parameter list's tokens (its parentheses included), without the parameters'
    names and default arguments: overloads are different functions, one function named twice the same."""
    parameters, current, depth = [], [], 0
    for t in group[1:-1]:
        if t in _OPEN or t == '<':
            depth += 1
        elif t in (')', ']', '}', '>'):
            depth -= 1
        if t == ',' and depth == 0:
            parameters.append(current)
            current = []
        else:
            current.append(t)
    parameters.append(current)
    types = []
    for p in parameters:
        if '=' in p:
            p = p[:p.index('=')]
        if len(p) > 1 and _IDENTIFIER.fullmatch(p[-1]) and p[-1] not in _NOT_NAMES and p[-2] != '::':
            p = p[:-1]
        types.append(' '.join(p))
    return ', '.join(types)


def _type_definitions(s, kind_index, has_body):
    k = kind_index + 1
    if k < len(s) and s[k] in ('class', 'struct'):
        k += 1
    while k + 1 < len(s) and s[k] == '[' and s[k + 1] == '[':
        k = _skip_group(s, k)
    if not has_body or k >= len(s):
        return []  # a declaration of a type
    found = []
    named = _IDENTIFIER.fullmatch(s[k]) and s[k] not in ('final',)
    if named:
        if k + 1 < len(s) and s[k + 1] in ('::', '<'):
            return []  # a nested class defined outside its class, or a specialization
        found.append(('type', s[k], None))
    if s[kind_index] == 'enum' and s[kind_index + 1] not in ('class', 'struct'):
        # A plain enumeration's enumerators are names of the enclosing scope.
        body = s.index('{', k)
        depth = 0
        for j in range(body, len(s)):
            if s[j] in _OPEN:
                depth += 1
            elif s[j] in (')', ']', '}'):
                depth -= 1
            elif depth == 1 and s[j - 1] in ('{', ',') and _IDENTIFIER.fullmatch(s[j]):
                found.append(('variable', s[j], None))
            if depth == 0 and j > body:
                break
    return found


def definitions(text):
    """[(namespace, name, kind, what)] for every name `text` defines at namespace scope; an unnamed
    namespace is left out of `namespace`, since its names meet those of the enclosing one."""
    toks = tokens(text)
    found = []
    scopes = []  # the namespace names entered, '' for an unnamed one or an extern "C" block
    statement = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if not statement and t == 'namespace':
            j = i + 1
            names = []
            while j < len(toks) and toks[j] not in ('{', '=', ';'):
                if _IDENTIFIER.fullmatch(toks[j]) and toks[j] != 'inline':
                    names.append(toks[j])
                j += 1
            if j < len(toks) and toks[j] == '{':
                scopes.append('::'.join(names))
                i = j + 1
                continue
        if not statement and t == 'extern' and i + 2 < len(toks) and toks[i + 1] == '""' and toks[i + 2] == '{':
            scopes.append('')
            i += 3
            continue
        if not statement and t == '}':
            if scopes:
                scopes.pop()
            i += 1
            continue
        if not statement and t == ';':
            i += 1
            continue
        if t in ('(', '['):
            end = _skip_group(toks, i)
            statement.extend(toks[i:end])
            i = end
            continue
        if t == '{':
            end = _skip_group(toks, i)
            top = [x for x in statement]
            is_initializer = '=' in top or (top and top[-1] not in (')', 'const', 'noexcept', 'override', 'final')
                                            and '(' not in top and not any(
                                                x in ('class', 'struct', 'union', 'enum') for x in top))
            is_type = any(x in ('class', 'struct', 'union', 'enum') for x in top) and '(' not in top
            if is_initializer and not is_type:
                statement.extend(toks[i:end])
                i = end
                continue
            statement.append('{')
            if not is_type:
                _record(found, scopes, statement, True)
                statement = []
                i = end
                continue
            # A type's body; the statement goes on to its ';' (struct X {...} x;).
            statement.extend(toks[i + 1:end])
            i = end
            continue
        if t == ';':
            _record(found, scopes, statement + [';'], '{' in statement)
            statement = []
            i += 1
            continue
        statement.append(t)
        i += 1
    return found


def _record(found, scopes, statement, has_body):
    namespace = '::'.join(s for s in scopes if s)
    for kind, name, what in _definitions_of(statement, has_body):
        found.append((namespace, name, kind, what))


def clashes(files):
    """{file: text} of one target -> [(name, file, other file)] for each name two files define."""
    seen = {}
    out = []
    for path in sorted(files):
        mine = {}
        for namespace, name, kind, what in definitions(files[path]):
            # A function's key holds its parameters' types: overloads with other ones are no clash.
            mine.setdefault((namespace, name, what if kind == 'function' else None), (kind, what))
        for key, (kind, what) in mine.items():
            if key in seen:
                other, other_kind, other_what = seen[key]
                if kind == 'alias' and other_kind == 'alias' and what == other_what:
                    continue
                qualified = '::'.join(x for x in key[:2] if x)
                out.append((qualified, other, path))
            else:
                seen[key] = (path, kind, what)
    return out


def main(argv):
    if not argv:
        sys.stderr.write('usage: unity_names.py <list file>...\n')
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    status = 0
    for list_file in argv:
        target = os.path.basename(list_file).rsplit('.', 1)[0]
        with open(list_file) as f:
            paths = [line.strip() for line in f if line.strip()]
        files = {}
        for path in paths:
            with open(path, encoding='utf-8', errors='replace') as f:
                files[os.path.relpath(path, root)] = f.read()
        for name, first, second in clashes(files):
            print(f'{target}: {name} in {first} and {second}')
            status = 1
    if status:
        print('Two files of one target define the same name at namespace scope: once they share a unity unit, '
              'the build breaks (cmake/Modules.cmake). Name it after its file, or share one definition '
              'through a header.')
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
