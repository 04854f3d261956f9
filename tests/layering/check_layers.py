#!/usr/bin/env python3
"""Fails when an #include crosses the layers the wrong way.

- A library in libs/ never includes the core (src/) or what stands on it.
- A library in libs/ includes only libs/base, libs/async and the libraries its CMakeLists
  links (its tests may also use the test servers in tests/).
- src/sql/ (the database layer) includes nothing of the core above it; its migrations and
  test fixtures are exempt, since data conversions use the core's address and key tools.

Usage: check_layers.py SOURCE_DIR, or check_layers.py --self-test.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINKED = re.compile(r'\bavelin_([a-z0-9_]+)\b')
TEST_HELPERS = {'mailserver', 'fakeserver', 'fake-server'}
SQL_ALLOWED = {'sql', 'base', 'async', 'ids'}
SQL_ALLOWED_FILES = {'tools/time_tools.hpp'}
SQL_EXEMPT = ('src/sql/migrations/', 'src/sql/test_support/')


def sources(root, sub):
    for dirpath, dirs, files in os.walk(os.path.join(root, sub)):
        dirs[:] = [d for d in dirs if d not in ('node_modules', 'build')]
        for f in files:
            if f.endswith(('.cpp', '.hpp', '.h', '.inc', '.cc')):
                yield os.path.join(dirpath, f)


def rel(root, path):
    return os.path.relpath(path, root).replace(os.sep, '/')


def includes(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return INCLUDE.findall(f.read())


def lib_deps(root, lib, libs):
    """Folders of the libraries that libs/LIB links, by target name avelin_<name>."""
    by_target = {name.replace('-', '_'): name for name in libs}
    deps = {lib, 'base', 'async'}
    cm = os.path.join(root, 'libs', lib, 'CMakeLists.txt')
    if os.path.exists(cm):
        with open(cm) as f:
            for t in LINKED.findall(f.read()):
                for name, folder in by_target.items():
                    if t == name or t.startswith(name + '_'):
                        deps.add(folder)
    return deps


def check(root):
    errors = []
    libs = sorted(d for d in os.listdir(os.path.join(root, 'libs'))
                  if os.path.isdir(os.path.join(root, 'libs', d)))
    core = {d for d in os.listdir(os.path.join(root, 'src'))
            if os.path.isdir(os.path.join(root, 'src', d))}
    for lib in libs:
        allowed = lib_deps(root, lib, libs)
        for path in sources(root, os.path.join('libs', lib)):
            r = rel(root, path)
            in_tests = '/tests/' in r
            for inc in includes(path):
                top = inc.split('/')[0]
                if '/' not in inc or top == lib:
                    continue
                if top in core:
                    errors.append(f'{r}: includes the core ("{inc}")')
                elif top in libs and top not in allowed:
                    errors.append(f'{r}: includes libs/{top} ("{inc}"), which libs/{lib} does not link')
                elif top not in libs and not (in_tests and top in TEST_HELPERS):
                    if top in ('jsonrpc', 'shell'):
                        errors.append(f'{r}: includes "{inc}" from above the libraries')
    for path in sources(root, 'src/sql'):
        r = rel(root, path)
        if r.startswith(SQL_EXEMPT) or r.endswith('_test.cpp'):
            continue
        for inc in includes(path):
            top = inc.split('/')[0]
            if '/' not in inc or inc in SQL_ALLOWED_FILES or top in SQL_ALLOWED:
                continue
            if top in core or top in ('jsonrpc', 'shell'):
                errors.append(f'{r}: the database layer includes "{inc}" from above it')
    return errors


def self_test():
    """The checker must see each kind of forbidden include in a small made-up tree."""
    cases = {
        'libs/mime/a.cpp': '#include "context/context.hpp"\n',
        'libs/mime/b.cpp': '#include "pgp/key.hpp"\n',
        'src/sql/c.cpp': '#include "message/message.hpp"\n',
    }
    allowed = {
        'libs/mime/ok.cpp': '#include "base/error.hpp"\n#include "mime/parser.hpp"\n',
        'libs/pgp/ok.cpp': '#include "async/task.hpp"\n',
        'src/sql/ok.cpp': '#include "sql/sql.hpp"\n#include "tools/time_tools.hpp"\n',
        'src/sql/migrations/ok.cpp': '#include "context/context.hpp"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for d in ('libs/mime', 'libs/pgp', 'libs/base', 'src/sql/migrations', 'src/context',
                  'src/message'):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, 'libs/mime/CMakeLists.txt'), 'w') as f:
            f.write('avelin_library(avelin_mime PUBLIC_DEPS avelin_base)\n')
        for p, text in {**cases, **allowed}.items():
            with open(os.path.join(root, p), 'w') as f:
                f.write(text)
        found = check(root)
    missed = [p for p in cases if not any(e.startswith(p + ':') for e in found)]
    wrong = [e for e in found if e.split(':')[0] in allowed]
    if missed or wrong:
        print('self-test failed; missed:', missed, 'wrongly refused:', wrong)
        return 1
    print('self-test: 3 forbidden includes found, none wrongly refused')
    return 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    errors = check(sys.argv[1])
    for e in errors:
        print(e)
    if errors:
        print(f'{len(errors)} include(s) against the layers')
        return 1
    print('layers: no include against the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
