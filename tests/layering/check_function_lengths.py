#!/usr/bin/env python3
"""Fails when one of the pipelines' long functions, or one of its phases, grows past 100 lines.

Each of these was one function of two hundred lines or more; each is now a short entry point
and a class whose member functions are its named phases. The check keeps them split: the
entry point and every member function of the phase class (constructor included) must stay
within LIMIT lines, counted from the first line of the signature to the closing brace.

A watched entry point or class that is no longer found fails too, so that a rename updates
WATCHED rather than silently ending the check.

Usage: check_function_lengths.py SOURCE_DIR, check_function_lengths.py --list SOURCE_DIR (every
length), or check_function_lengths.py --self-test.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_coroutine_lambdas import closing, strip  # noqa: E402

LIMIT = 100

# (file, entry point as written before its parameter list, the class of its phases)
WATCHED = (
    ('src/mimefactory/builder.cpp', 'OutgoingMimeBuilder::for_message', 'MessageBuilderGathering'),
    ('src/imap/fetch.cpp', 'fetch_new_msg_batch', 'NewMessageBatch'),
    ('src/imap/fetch.cpp', 'fetch_many_msgs', 'MessageSetFetch'),
    ('src/receive/add_parts.cpp', 'add_parts', 'PartsAdding'),
    ('src/mimeparser/mime_parser.cpp', 'post_process', 'PostProcessing'),
)

# What may stand between a member function's ')' and its body.
QUALIFIERS = re.compile(r'\s*(?:const|noexcept(?:\([^)]*\))?|override|final|&&|&)\b\s*')


def line_of(code, pos):
    return code.count('\n', 0, pos) + 1


def statement_start(code, pos, floor):
    """The first code character after the previous ';', '{', '}' or label before `pos`."""
    k = pos
    while k > floor:
        c = code[k - 1]
        if c in ';{}':
            break
        if c == ':' and code[k - 2] != ':' and (k >= len(code) or code[k] != ':'):
            # an access label ends like a statement; a member-initializer list does not
            head = code[max(floor, k - 12):k - 1].split()
            if head and head[-1] in ('public', 'private', 'protected'):
                break
        k -= 1
    while k < pos and code[k].isspace():
        k += 1
    return k


def body_after_parameters(code, open_paren):
    """The index of the '{' that opens the body of a function whose parameters open at
    `open_paren`, or -1 when it is a declaration or a call."""
    close = closing(code, open_paren)
    if close < 0:
        return -1
    k = close
    while True:
        m = QUALIFIERS.match(code, k)
        if not m or m.end() == k:
            break
        k = m.end()
    while k < len(code) and code[k].isspace():
        k += 1
    if code.startswith('->', k):  # a trailing return type
        k = code.find('{', k)
        return k
    if k < len(code) and code[k] == ':':  # a member-initializer list
        depth = 0
        while k < len(code):
            c = code[k]
            if c in '([':
                depth += 1
            elif c in ')]':
                depth -= 1
            elif c == '{' and depth == 0 and re.search(r'[)}]\s*$', code[:k]) and \
                    not re.search(r'\w\s*$', code[:k]):
                return k
            elif c == '{' and depth == 0:
                k = closing(code, k)  # a brace initializer of a member
                continue
            k += 1
        return -1
    return k if k < len(code) and code[k] == '{' else -1


def functions_in(code, start, end):
    """(name, first line, last line) of each function defined directly in code[start:end]."""
    out = []
    k = start
    while k < end:
        c = code[k]
        if c == '{':
            after = closing(code, k)
            k = after if after > 0 else end
            continue
        if c == '(':
            body = body_after_parameters(code, k)
            name = re.search(r'([~\w:]+)\s*$', code[start:k])
            if body >= 0 and name:
                after = closing(code, body)
                first = statement_start(code, k, start)
                out.append((name.group(1), line_of(code, first), line_of(code, after - 1)))
                k = after
                continue
            after = closing(code, k)
            k = after if after > 0 else end
            continue
        k += 1
    return out


def measured(code, entry, cls):
    """(name, lines) of the entry point and every member of `cls`; missing names as None."""
    out = []
    found = [f for f in functions_in(code, 0, len(code)) if f[0] == entry]
    out.append((entry, found[0][2] - found[0][1] + 1 if found else None))
    m = re.search(r'\b(?:class|struct)\s+' + re.escape(cls) + r'\b[^;{]*\{', code)
    if not m:
        out.append((cls, None))
        return out
    body_end = closing(code, m.end() - 1)
    for name, first, last in functions_in(code, m.end(), body_end - 1):
        out.append((cls + '::' + name, last - first + 1))
    return out


def strip_namespaces(code):
    # a namespace's closing brace then stands alone; blank the matching ones out
    opens = [m.start() for m in re.finditer(r'\bnamespace(\s+[\w:]*)?\s*\{', code)]
    chars = list(code)
    for o in opens:
        b = code.index('{', o)
        e = closing(code, b)
        for i in range(o, b + 1):
            chars[i] = ' ' if chars[i] != '\n' else '\n'
        if e > 0:
            chars[e - 1] = ' '
    return ''.join(chars)


def problems(root):
    out = []
    for rel, entry, cls in WATCHED:
        path = os.path.join(root, rel)
        try:
            with open(path, encoding='utf-8') as f:
                code = strip_namespaces(strip(f.read()))
        except OSError as e:
            out.append(f'{rel}: cannot read: {e}')
            continue
        for name, lines in measured(code, entry, cls):
            if lines is None:
                out.append(f'{rel}: {name} not found; update WATCHED in {os.path.basename(__file__)}')
            elif lines > LIMIT:
                out.append(f'{rel}: {name} has {lines} lines, more than {LIMIT}: split it into '
                           'named phases')
    return out


def self_test():
    def source(entry_lines, phase_lines):
        filler = lambda n: ''.join(f'  x += {i};  // {{\n' for i in range(n - 2))
        return ('namespace a {\nnamespace {\n'
                'class Phases {\n public:\n'
                '  Phases(int& x) : x_(x), v_{1, 2} {}\n'
                '  struct Held { int v; };\n'
                '  int run() const {\n' + filler(phase_lines) + '  }\n'
                ' private:\n  int& x_;\n  std::vector<int> v_;\n};\n}  // namespace\n'
                'int entry(int x) {\n' + filler(entry_lines) + '  return x;\n}\n'
                'void other(int x) {\n' + filler(300) + '}\n}  // namespace a\n')
    cases = [
        ('within the limit', source(99, 100), []),
        ('a phase too long', source(50, 101), ['Phases::run has 101 lines']),
        ('the entry too long', source(101, 20), ['entry has 102 lines']),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for label, text, expected in cases:
            os.makedirs(os.path.join(root, 'src'), exist_ok=True)
            with open(os.path.join(root, 'src/f.cpp'), 'w', encoding='utf-8') as f:
                f.write(text)
            global WATCHED
            saved, WATCHED = WATCHED, (('src/f.cpp', 'entry', 'Phases'),)
            try:
                got = problems(root)
            finally:
                WATCHED = saved
            ok = len(got) == len(expected) and all(e in g for e, g in zip(expected, got))
            if not ok:
                failed += 1
                print(f'self-test "{label}": expected {expected}, got {got}')
        with open(os.path.join(root, 'src/f.cpp'), 'w', encoding='utf-8') as f:
            f.write('int entry(int x) { return x; }\n')
        saved, WATCHED = WATCHED, (('src/f.cpp', 'entry', 'Phases'),)
        try:
            got = problems(root)
        finally:
            WATCHED = saved
        if len(got) != 1 or 'Phases not found' not in got[0]:
            failed += 1
            print(f'self-test "a missing class": got {got}')
    return failed


def main():
    if sys.argv[1:] == ['--self-test']:
        failed = self_test()
        print('self-test: ' + ('failed' if failed else 'passed'))
        return 1 if failed else 0
    if sys.argv[1:2] == ['--list']:
        for rel, entry, cls in WATCHED:
            with open(os.path.join(sys.argv[2], rel), encoding='utf-8') as f:
                code = strip_namespaces(strip(f.read()))
            for name, lines in measured(code, entry, cls):
                print(f'{rel}: {name} {lines}')
        return 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = problems(sys.argv[1])
    for p in found:
        print(p)
    if not found:
        print(f'The watched functions and their phases are within {LIMIT} lines.')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
