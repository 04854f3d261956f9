#!/usr/bin/env python3
"""Fails when an #include crosses the layers the wrong way.

- A library in libs/ never includes the core (src/) or what stands on it.
- A library in libs/ includes only libs/base, libs/async and the libraries its CMakeLists
  links (its tests may also use the test servers in tests/).
- Every folder of the core (src/) has a rank (RANKS, lowest first); a file includes only
  its own folder and folders of a lower rank. An include up or sideways is an error unless
  it stands in upward_includes.txt, the list of the ones still to be cut. The list only
  shrinks: an entry whose include is gone fails too, so that it is struck off. Tests
  (*_test.cpp, *_itest.cpp) and test fixtures (test_support/) may include any rank.
- The relay program (relay/) includes only libs/base, libs/async and the libraries its
  CMakeLists links: never the core nor what stands on it.
- Neither libs/ nor src/ includes jsonrpc/ or shell/; jsonrpc/ includes only the core's
  public headers (no .cpp, nothing of test_support/ or a detail/ folder).
- The shell (shell/src, less its tests) reaches the core through one door, the API's facade
  (SHELL_DOOR) with the core's types it exposes: it includes no header of the core itself.
  A shell folder never takes a core folder's name: both lie on one include path, so
  "context/x.hpp" could be either.
- No `if (co_await ...)` or `while (co_await ...)`: g++ 12 can then give the coroutine's
  ramp and body different frame layouts. Name the awaited value, then test it.

Usage: check_layers.py SOURCE_DIR, or check_layers.py --self-test.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINKED = re.compile(r'\bavelin_([a-z0-9_]+)\b')
AWAIT_IN_CONDITION = re.compile(r'\b(if|while)\s*\(\s*co_await\b')
LINE_COMMENT = re.compile(r'//[^\n]*')
ABOVE_CORE = ('jsonrpc', 'shell')
BASELINE = 'upward_includes.txt'
# What the shell includes to reach the core; the core's types it needs come with it.
SHELL_DOOR = ('api/shell_facade.hpp', 'api/shell_facade_types.hpp')

# The core's folders from the bottom up; folders on one line share a rank and so may not
# include each other.
RANKS = [
    ['ids', 'tools'],
    ['sql'],
    ['config'],  # the settings over the database; they emit nothing and log nothing
    ['provider'],  # the built-in provider table, keyed by settings
    ['log'],
    ['mimeparser/text'],  # header names, Message-ID helpers, the plain-text simplifier
    ['events'],
    ['stock_str'],  # the translation table; the context defines its one call on an account
    ['context'],
    ['transport'],  # reading the transports and their login settings
    ['blob', 'token'],
    ['contact'],
    ['e2ee'],
    ['message'],
    ['chat'],
    ['webxdc'],
    ['calls'],  # call state, which the chat list's summaries read
    ['chatlist', 'reaction', 'ephemeral', 'location', 'sync', 'stats', 'peer_channels'],
    ['context/info'],  # the account's diagnostic report: transports, keys, statistics
    ['mimeparser', 'mimefactory'],
    ['receive', 'send'],
    ['net'],
    ['calls/ice'],  # the ICE server lists: resolves the servers' names
    ['imap', 'smtp'],
    ['scheduler'],
    ['webxdc/integration'],  # the map and what an app sends: it sends messages and wakes loops
    ['peer_channels/advertise'],  # sends the hidden advertisement message
    ['securejoin'],
    ['configure'],
    ['calls/actions'],  # placing, accepting and ending calls: sends, reads the primary transport
    ['qr'],
    ['imex'],
    ['accounts'],
]
RANK = {folder: i for i, folders in enumerate(RANKS) for folder in folders}
UNRANKED = {'test_support'}  # fixtures shared by the core's tests


def sources(root, sub):
    for dirpath, dirs, files in os.walk(os.path.join(root, sub)):
        dirs[:] = [d for d in dirs if d not in ('node_modules', 'build')]
        for f in files:
            if f.endswith(('.cpp', '.hpp', '.h', '.inc', '.cc')):
                yield os.path.join(dirpath, f)


def rel(root, path):
    return os.path.relpath(path, root).replace(os.sep, '/')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def is_test_code(r):
    return r.endswith(('_test.cpp', '_itest.cpp')) or '/test_support/' in r or '/testdata/' in r


def lib_deps(root, lib, libs, cm=None):
    """Folders of the libraries that libs/LIB (or the CMakeLists CM) links, by target name
    avelin_<name>."""
    by_target = {name.replace('-', '_'): name for name in libs}
    deps = {lib, 'base', 'async'}
    cm = cm or os.path.join(root, 'libs', lib, 'CMakeLists.txt')
    if os.path.exists(cm):
        with open(cm) as f:
            for t in LINKED.findall(f.read()):
                for name, folder in by_target.items():
                    if t == name or t.startswith(name + '_'):
                        deps.add(folder)
    return deps


def folders(root, sub):
    base = os.path.join(root, sub)
    if not os.path.isdir(base):
        return set()
    return {d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))}


def read_baseline(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [ln.strip() for ln in f if ln.strip() and not ln.startswith('#')]


def check_shell(root, core):
    """The shell's includes of the core that do not go through the door, and its folders
    named like the core's."""
    errors = []
    shell_src = os.path.join(root, 'shell', 'src')
    for folder in sorted(folders(root, 'shell/src') & core):
        errors.append(f'shell/src/{folder}: a shell folder named like the core\'s src/{folder}; rename it')
    for path in sources(root, 'shell/src'):
        r = rel(root, path)
        if is_test_code(r):
            continue
        for inc in INCLUDE.findall(read(path)):
            top = inc.split('/')[0]
            if '/' not in inc or top not in core or os.path.exists(os.path.join(shell_src, inc)):
                continue
            errors.append(f'{r}: the shell includes the core ("{inc}"); go through {" or ".join(SHELL_DOOR)}')
    return errors


def check(root, baseline):
    """The errors, and the number of upward includes that the baseline excuses."""
    errors = []
    libs = sorted(folders(root, 'libs'))
    core = folders(root, 'src')
    for lib in libs:
        allowed = lib_deps(root, lib, libs)
        for path in sources(root, os.path.join('libs', lib)):
            r = rel(root, path)
            for inc in INCLUDE.findall(read(path)):
                top = inc.split('/')[0]
                if '/' not in inc or top == lib:
                    continue
                if top in core:
                    errors.append(f'{r}: includes the core ("{inc}")')
                elif top in libs and top not in allowed:
                    errors.append(f'{r}: includes libs/{top} ("{inc}"), which libs/{lib} does not link')
                elif top in ABOVE_CORE:
                    errors.append(f'{r}: includes "{inc}" from above the libraries')
    relay_allowed = lib_deps(root, 'relay', libs, os.path.join(root, 'relay', 'CMakeLists.txt'))
    for path in sources(root, 'relay'):
        r = rel(root, path)
        for inc in INCLUDE.findall(read(path)):
            top = inc.split('/')[0]
            if '/' not in inc or top == 'relay':
                continue
            if top in core or top in ABOVE_CORE:
                errors.append(f'{r}: the relay includes "{inc}" from the core or above it')
            elif top in libs and top not in relay_allowed:
                errors.append(f'{r}: includes libs/{top} ("{inc}"), which relay/ does not link')
    for folder in sorted(core - set(RANK) - UNRANKED):
        errors.append(f'src/{folder}: a core folder without a rank (add it to RANKS)')
    upward = set()
    for path in sources(root, 'src'):
        r = rel(root, path)
        parts = r.split('/')
        own = parts[1] if len(parts) > 2 else None
        if len(parts) > 3 and f'{parts[1]}/{parts[2]}' in RANK:
            own = f'{parts[1]}/{parts[2]}'  # a sub-folder with a rank of its own
        for inc in INCLUDE.findall(read(path)):
            top = inc.split('/')[0]
            if '/'.join(inc.split('/')[:2]) in RANK:
                top = '/'.join(inc.split('/')[:2])
            if top in ABOVE_CORE:
                errors.append(f'{r}: the core includes "{inc}" from above it')
                continue
            if is_test_code(r) or own not in RANK or top not in RANK or top == own:
                continue
            if RANK[top] >= RANK[own]:
                upward.add(f'{r} -> {inc}')
    listed = set(baseline)
    for entry in sorted(upward - listed):
        errors.append(f'{entry}: includes a folder of the same or a higher rank')
    for entry in sorted(listed - upward):
        errors.append(f'{entry}: listed in {BASELINE} but no longer there; strike it off')
    for path in sources(root, 'jsonrpc'):
        r = rel(root, path)
        # the layer's tests may use the core's test fixtures
        if is_test_code(r) or r.startswith('jsonrpc/tests/'):
            continue
        for inc in INCLUDE.findall(read(path)):
            top = inc.split('/')[0]
            if top in core and (inc.endswith('.cpp') or '/test_support/' in f'/{inc}' or
                                '/detail/' in f'/{inc}'):
                errors.append(f'{r}: includes "{inc}", which is not a public header of the core')
    errors += check_shell(root, core)
    for sub in ('libs', 'src', 'jsonrpc', 'shell', 'relay'):
        for path in sources(root, sub):
            code = LINE_COMMENT.sub('', read(path))
            for m in AWAIT_IN_CONDITION.finditer(code):
                line = code.count('\n', 0, m.start()) + 1
                errors.append(f'{rel(root, path)}:{line}: `{m.group(1)} (co_await ...)`; '
                              'name the awaited value, then test it')
    return errors, len(upward & listed)


def self_test():
    """The checker must see each kind of forbidden include in a small made-up tree."""
    cases = {
        'libs/mime/a.cpp': '#include "context/context.hpp"\n',
        'libs/mime/b.cpp': '#include "pgp/key.hpp"\n',
        'src/sql/c.cpp': '#include "message/message.hpp"\n',
        'src/message/up.cpp': '#include "chat/chat.hpp"\n',
        'src/chatlist/sideways.cpp': '#include "reaction/reaction.hpp"\n',
        'src/chat/api.cpp': '#include "jsonrpc/api.hpp"\n',
        'jsonrpc/private.cpp': '#include "chat/test_support/chat_fixture.hpp"\n',
        'src/chat/await.cpp': 'void f() {\n  if (co_await g()) {}\n}\n',
        'src/chat/loop.cpp': 'void f() {\n  while ( co_await g()) {}\n}\n',
        'relay/core.cpp': '#include "chat/chat.hpp"\n',
        'relay/unlinked.cpp': '#include "pgp/key.hpp"\n',
        'shell/src/state/reply.cpp': '#include "message/message.hpp"\n',
        'shell/src/state/types.hpp': '#include "chat/chat.hpp"\n',
        'shell/src/chat': '',  # a shell folder named like a core folder
    }
    allowed = {
        'src/newarea/x.cpp': '#include "chat/chat.hpp"\n',
        'libs/mime/ok.cpp': '#include "base/error.hpp"\n#include "mime/parser.hpp"\n',
        'libs/pgp/ok.cpp': '#include "async/task.hpp"\n',
        'src/sql/ok.cpp': '#include "sql/sql.hpp"\n#include "tools/time_tools.hpp"\n',
        'src/chat/ok.cpp': ('#include "message/message.hpp"\n#include "chat/chat.hpp"\n'
                            '// while (co_await x) is refused in code, not in comments\n'),
        'src/message/listed.cpp': '#include "chat/chat.hpp"\n',
        'src/message/msg_test.cpp': '#include "chat/chat.hpp"\n',
        'jsonrpc/ok.cpp': '#include "chat/chat.hpp"\n',
        'relay/ok.cpp': '#include "mime/parser.hpp"\n#include "base/error.hpp"\n#include "relay/server.hpp"\n',
        'shell/src/state/ok.cpp': ('#include "api/shell_facade.hpp"\n#include "pages/assets.hpp"\n'
                                   '#include "api/shell_facade_types.hpp"\n'),
        'shell/src/state/ok_test.cpp': '#include "chat/chat.hpp"\n',
        'shell/src/pages/assets.hpp': '',
    }
    baseline = ['src/message/listed.cpp -> chat/chat.hpp', 'src/message/gone.cpp -> chat/chat.hpp']
    with tempfile.TemporaryDirectory() as root:
        for d in ('libs/mime', 'libs/pgp', 'libs/base', 'src/sql', 'src/context', 'src/message',
                  'src/chat', 'src/chatlist', 'src/reaction', 'src/newarea', 'jsonrpc', 'relay',
                  'shell/src/state', 'shell/src/pages', 'shell/src/chat'):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, 'libs/mime/CMakeLists.txt'), 'w') as f:
            f.write('avelin_library(avelin_mime PUBLIC_DEPS avelin_base)\n')
        with open(os.path.join(root, 'relay/CMakeLists.txt'), 'w') as f:
            f.write('avelin_library(avelin_relay_server PUBLIC_DEPS avelin_mime)\n')
        for p, text in {**cases, **allowed}.items():
            if os.path.isdir(os.path.join(root, p)):
                continue
            with open(os.path.join(root, p), 'w') as f:
                f.write(text)
        found, excused = check(root, baseline)
    missed = [p for p in cases if not any(e.startswith(p) for e in found)]
    missed += [] if any(e.startswith('src/newarea: ') for e in found) else ['unranked folder']
    missed += [] if any('gone.cpp' in e and 'strike it off' in e for e in found) else ['stale entry']
    wrong = [e for e in found if e.split(':')[0].split(' ')[0] in allowed]
    if missed or wrong or excused != 1:
        print('self-test failed; missed:', missed, 'wrongly refused:', wrong, 'excused:', excused)
        return 1
    print(f'self-test: {len(cases)} forbidden includes and the stale entry found, none wrongly refused')
    return 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    errors, excused = check(sys.argv[1], read_baseline(os.path.join(here, BASELINE)))
    for e in errors:
        print(e)
    if errors:
        print(f'{len(errors)} error(s) against the layers')
        return 1
    print(f'layers: no include against the layers ({excused} upward includes still listed)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
