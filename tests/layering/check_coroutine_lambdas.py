#!/usr/bin/env python3
"""Fails when the coroutine of a capturing lambda is spawned.

A coroutine lambda's body reads its captures from the lambda object, not from the coroutine
frame. `spawn(rt, job())` and `co_spawn(ex, [x]() -> awaitable<void> {...}(), ...)` start a
task that outlives the full expression or the scope the lambda lives in; the task then reads
freed memory. Spawn the lambda itself (`async::spawn(rt, job)` keeps it until the task ends),
or write a lambda without captures that takes its state as parameters.

Refused in program code (libs/, src/, jsonrpc/, shell/, relay/): a call of a coroutine lambda with
captures (a lambda whose own body has co_await, co_return or co_yield) that is
- an argument of a call whose name ends in `spawn` (spawn, co_spawn), or
- the initial value of a local that is then handed to such a call.
In tests and benchmarks, which wait for their tasks before a named lambda's scope ends, only
a lambda called where it is written (a temporary, gone at the end of the statement) is refused.

Usage: check_coroutine_lambdas.py SOURCE_DIR, or check_coroutine_lambdas.py --self-test.
"""
import os
import re
import sys
import tempfile

TREES = ('libs', 'src', 'jsonrpc', 'shell', 'relay', 'tests', 'bench', 'fuzz')
CORO = re.compile(r'\bco_(?:await|return|yield)\b')
# What may stand before a lambda's '[' (an index or an attribute has something else there).
INTRO_BEFORE = re.compile(r'(?:[(,={;:?!]|&&|\|\||\breturn|\bco_await|\bco_return)\s*$')
SPECIFIERS = re.compile(r'\s*(?:mutable|constexpr|static|noexcept(?:\([^)]*\))?)\b')
CLOSE = {'(': ')', '[': ']', '{': '}'}


def is_test(rel):
    return (rel.startswith(('tests/', 'bench/', 'fuzz/')) or
            rel.endswith(('_test.cpp', '_itest.cpp', '_gtest.cpp')) or '/tests/' in rel or
            '/testing/' in rel or '/test_support/' in rel or '/test-control/' in rel)


def blank(text):
    return re.sub(r'[^\n]', ' ', text)


def strip(code):
    """The code with comments and literals blanked out, offsets and lines kept."""
    out, i, n = [], 0, len(code)
    while i < n:
        if code.startswith('//', i):
            j = code.find('\n', i)
            j = n if j < 0 else j
        elif code.startswith('/*', i):
            j = code.find('*/', i + 2)
            j = n if j < 0 else j + 2
        elif code.startswith('R"', i) and (i == 0 or not (code[i - 1].isalnum() or code[i - 1] == '_')):
            k = code.find('(', i + 2)
            end = code.find(')' + code[i + 2:k] + '"', k) if k >= 0 else -1
            j = n if end < 0 else end + (k - i - 2) + 2
        elif code[i] in '"\'' and not (code[i] == "'" and i > 0 and code[i - 1].isalnum()):
            j = i + 1
            while j < n and code[j] != code[i] and code[j] != '\n':
                j += 2 if code[j] == '\\' else 1
            j += 1
        else:
            out.append(code[i])
            i += 1
            continue
        out.append(blank(code[i:j]))
        i = j
    return ''.join(out)


def closing(code, i):
    """The index just past the bracket that closes the one at `i`, or -1."""
    stack = []
    for j in range(i, len(code)):
        c = code[j]
        if c in CLOSE:
            stack.append(CLOSE[c])
        elif c in ')]}':
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return j + 1
    return -1


def skip_space(code, k):
    while k < len(code) and code[k].isspace():
        k += 1
    return k


def lambdas(code):
    """(start, captures, body_start, end) of every lambda expression."""
    found = []
    for m in re.finditer(r'\[', code):
        i = m.start()
        if code.startswith('[[', i) or code[i - 1:i] == '[':
            continue
        if not INTRO_BEFORE.search(code[max(0, i - 40):i]) and code[:i].strip():
            continue
        k = closing(code, i)
        if k < 0:
            continue
        captures = code[i + 1:k - 1].strip()
        k = skip_space(code, k)
        if code.startswith('<', k):  # a template lambda
            depth = 0
            while k < len(code):
                depth += {'<': 1, '>': -1}.get(code[k], 0)
                k += 1
                if depth == 0:
                    break
            k = skip_space(code, k)
        if code.startswith('(', k):
            k = closing(code, k)
            if k < 0:
                continue
        while (s := SPECIFIERS.match(code, k)):
            k = s.end()
        arrow = re.compile(r'\s*->').match(code, k)
        if arrow:  # the return type runs to the body's brace
            k, depth = arrow.end(), 0
            while k < len(code) and not (code[k] == '{' and depth == 0) and code[k] != ';':
                depth += {'<': 1, '(': 1, '>': -1, ')': -1}.get(code[k], 0)
                k += 1
        k = skip_space(code, k)
        if not code.startswith('{', k):
            continue
        end = closing(code, k)
        if end > 0:
            found.append((i, captures, k, end))
    return found


def own_body(code, lam, all_lambdas):
    """The lambda's body without the bodies of the lambdas inside it."""
    _, _, b, e = lam
    body = list(code[b:e])
    for other in all_lambdas:
        if other is not lam and b < other[0] and other[3] <= e:
            body[other[2] - b:other[3] - b] = ' ' * (other[3] - other[2])
    return ''.join(body)


def scope_end(code, pos):
    depth = 0
    for j in range(pos, len(code)):
        if code[j] in '({[':
            depth += 1
        elif code[j] in ')}]':
            depth -= 1
            if depth < 0:
                return j
    return len(code)


def callee_of_argument(code, pos):
    """The name of the call of which the expression starting at `pos` is an argument."""
    k = pos - 1
    while k >= 0 and code[k].isspace():
        k -= 1
    if k < 0 or code[k] not in '(,':
        return None
    depth = 0
    while k >= 0:
        c = code[k]
        if c in ')]}':
            depth += 1
        elif c in '([{':
            if depth == 0:
                break
            depth -= 1
        k -= 1
    if k < 0 or code[k] != '(':
        return None
    m = re.search(r'([A-Za-z_][\w:]*)\s*$', code[:k])
    return m.group(1).split('::')[-1] if m else None


def spawns(name):
    return bool(name) and name.endswith('spawn')


def findings(code):
    """(position, text, temporary) of every spawn of a capturing coroutine lambda's call;
    `temporary`: the lambda is called where it is written."""
    out = []
    all_l = lambdas(code)
    for lam in all_l:
        start, captures, _, end = lam
        if not captures or not CORO.search(own_body(code, lam, all_l)):
            continue
        calls = []
        if re.match(r'\s*\(', code[end:]):
            calls.append(start)
        named = re.search(r'\bauto\s*&{0,2}\s*(\w+)\s*=\s*$', code[max(0, start - 80):start])
        if named:
            name, stop = named.group(1), scope_end(code, end)
            calls += [end + m.start() for m in
                      re.finditer(r'(?<![\w.>:])' + name + r'\s*\(', code[end:stop])]
        for pos in calls:
            callee = callee_of_argument(code, pos)
            if spawns(callee):
                out.append((pos, f'the call of a coroutine lambda with captures is handed to {callee}', pos == start))
                continue
            local = re.search(r'\bauto\s+(\w+)\s*=\s*$', code[max(0, pos - 80):pos])
            if not local:
                continue
            var, stop = local.group(1), scope_end(code, pos)
            for m in re.finditer(r'(?<![\w.>:])(?:std::move\(\s*)?' + var + r'\b', code[pos:stop]):
                at = pos + m.start()
                if at > pos and spawns(callee_of_argument(code, at)):
                    out.append((at, f'`{var}`, the coroutine of a lambda with captures, is handed to '
                                    f'{callee_of_argument(code, at)}', pos == start))
    return sorted(set(out))


def sources(root):
    for sub in TREES:
        for dirpath, dirs, files in os.walk(os.path.join(root, sub)):
            dirs[:] = [d for d in dirs if d not in ('node_modules', 'build', 'web')]
            for f in files:
                if f.endswith(('.cpp', '.hpp', '.h', '.inc')):
                    yield os.path.join(dirpath, f)


def check(root):
    errors = []
    for path in sources(root):
        rel = os.path.relpath(path, root).replace(os.sep, '/')
        test = is_test(rel)
        with open(path, encoding='utf-8', errors='replace') as f:
            code = strip(f.read())
        for pos, text, temporary in findings(code):
            if test and not temporary:
                continue
            errors.append(f'{rel}:{code.count(chr(10), 0, pos) + 1}: {text}; spawn the lambda '
                          'itself (async::spawn(rt, job)) or take the state as parameters')
    return errors


def self_test():
    refused = {
        'shell/src/named.cpp': '''void f(State* state, std::string url) {
  auto job = [state, url]() -> async::Awaitable<void> { co_await open(*state, url); };
  async::spawn(*state->runtime, job());
}''',
        'src/chat/immediate.cpp': '''void f(Ctx& ctx) {
  asio::co_spawn(ex, [&ctx]() -> asio::awaitable<void> {
    co_await ctx.run();
  }(), asio::detached);
}''',
        'libs/p2p/through_local.cpp': '''void f(Ctx& ctx) {
  auto body = [&]() -> asio::awaitable<int> { co_return co_await ctx.n(); };
  auto op = body();
  handle = async::spawn(std::move(op));
}''',
        'libs/async/tests/temporary_test.cpp': '''TEST(T, X) {
  auto t = spawn(rt, [&]() -> asio::awaitable<int> { co_return co_await n(); }());
  t.wait();
}''',
        'jsonrpc/api/nested.cpp': '''Task<void> g(Api& api) {
  auto inner = [&api](int n) -> Task<void> { co_return co_await api.send(n); };
  for (int n : {1, 2}) tasks.push_back(async::spawn(rt, inner(n)));
  co_return ok();
}''',
    }
    allowed = {
        'shell/src/kept.cpp': '''void f(State* state, std::string url) {
  auto job = [state, url]() -> async::Awaitable<void> { co_await open(*state, url); };
  async::spawn(*state->runtime, std::move(job));
}''',
        'src/chat/parameters.cpp': '''void f(Ctx& ctx) {
  auto task = [](ContextRef c, std::string s) -> async::Task<void> { co_return co_await c->send(s); };
  async::spawn(task(ctx.shared_from_this(), "x"));
}''',
        'src/net/awaited.cpp': '''Task<int> f(Ctx& ctx) {
  auto attempt = [&]() -> async::Task<int> { co_return co_await ctx.n(); };
  auto op = attempt();
  auto r = co_await std::move(op);
  auto timer = [&]() -> asio::awaitable<void> { co_await sleep(1s); };
  auto raced = co_await async::race(timer(), other());
  co_return r;
}''',
        'libs/p2p/plain_callable.cpp': '''void f(std::shared_ptr<Conn> self) {
  asio::co_spawn(strand_, [self]() { return self->reader_loop(); }, asio::detached);
  // async::spawn(rt, [x]() -> Awaitable<void> { co_await g(x); }());  a comment
  const char* s = "spawn(rt, [x]() -> Awaitable<void> { co_await g(x); }())";
}''',
        'libs/async/tests/waited_test.cpp': '''TEST(T, X) {
  auto body = [&]() -> asio::awaitable<int> { co_return co_await n(); };
  EXPECT_EQ(spawn(rt, body()).wait().value(), 1);
}''',
    }
    with tempfile.TemporaryDirectory() as root:
        for p, text in {**refused, **allowed}.items():
            os.makedirs(os.path.dirname(os.path.join(root, p)), exist_ok=True)
            with open(os.path.join(root, p), 'w') as f:
                f.write(text + '\n')
        found = check(root)
    missed = [p for p in refused if not any(e.startswith(p + ':') for e in found)]
    wrong = [e for e in found if e.split(':')[0] in allowed]
    if missed or wrong:
        print('self-test failed; missed:', missed, 'wrongly refused:', wrong)
        return 1
    print(f'self-test: {len(refused)} spawned lambda coroutines found, none wrongly refused')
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
        print(f'{len(errors)} spawned coroutine(s) of lambdas with captures')
        return 1
    print('coroutine lambdas: none with captures is spawned')
    return 0


if __name__ == '__main__':
    sys.exit(main())
