#!/usr/bin/env python3
"""Prints the largest include cycle among the core's ranked folders and fails when it grows.

A unit is a ranked folder of src/ (check_layers.RANKS; a ranked sub-folder such as
calls/ice is a unit of its own). Unit A points at unit B when a non-test file of A has a
quoted include of a file in B. The largest cycle is the largest strongly connected component
of that graph: every unit in it reaches every other one through includes, so none of them can
be built, read or tested without the rest.

The bound in largest_cycle.txt only shrinks: a cycle larger than it fails, and so does one
smaller, so that the bound is lowered to the figure reached.

Usage: include_cycles.py SOURCE_DIR [--verbose: the cycle's includes up or sideways], or include_cycles.py --self-test.
"""
import os
import sys
import tempfile

from check_layers import INCLUDE, RANK, is_test_code, read, rel, sources

BOUND = 'largest_cycle.txt'


def unit_of(path_in_src):
    """The ranked unit of a path below src/ ("calls/ice/x.hpp" -> "calls/ice"), or None."""
    parts = path_in_src.split('/')
    if len(parts) > 2 and f'{parts[0]}/{parts[1]}' in RANK:
        return f'{parts[0]}/{parts[1]}'
    if len(parts) > 1 and parts[0] in RANK:
        return parts[0]
    return None


def include_graph(root):
    """unit -> {unit: [the includes that make the edge]} over the non-test files of src/."""
    graph = {u: {} for u in RANK}
    for path in sources(root, 'src'):
        r = rel(root, path)
        if is_test_code(r):
            continue
        own = unit_of(r[len('src/'):])
        if own is None:
            continue
        for inc in INCLUDE.findall(read(path)):
            target = unit_of(inc)
            if target is not None and target != own:
                graph[own].setdefault(target, []).append(f'{r} -> {inc}')
    return graph


def components(graph):
    """The strongly connected components (Tarjan's, iterative), largest first."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = set()
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.add(top)
                    if top == node:
                        break
                found.append(comp)
    return sorted(found, key=lambda c: (-len(c), sorted(c)))


def largest(graph):
    comps = components(graph)
    return comps[0] if comps else set()


def self_test():
    """A made-up tree: a cycle of three units through a sub-folder, a test file and a
    fixture that would close a larger one, and a unit outside the cycle."""
    files = {
        'src/sql/a.cpp': '#include "chat/chat.hpp"\n',  # sql -> chat
        'src/chat/b.cpp': '#include "calls/ice/ice.hpp"\n#include "sql/sql.hpp"\n',
        'src/calls/ice/c.cpp': '#include "sql/sql.hpp"\n',  # closes sql -> chat -> ice -> sql
        'src/calls/d.cpp': '#include "sql/sql.hpp"\n',  # calls itself is outside
        'src/ids/e_test.cpp': '#include "chat/chat.hpp"\n',  # a test does not count
        'src/ids/test_support/f.cpp': '#include "chat/chat.hpp"\n',
        'src/tools/g.cpp': '#include "ids/ids.hpp"\n#include "base/error.hpp"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for p, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, p)), exist_ok=True)
            with open(os.path.join(root, p), 'w') as f:
                f.write(text)
        got = largest(include_graph(root))
    want = {'sql', 'chat', 'calls/ice'}
    if got != want:
        print('self-test failed: largest cycle', sorted(got), 'expected', sorted(want))
        return 1
    print('self-test: the cycle through a sub-folder found; tests, fixtures and '
          'outside includes left out')
    return 0


def main():
    args = sys.argv[1:]
    if args == ['--self-test']:
        return self_test()
    verbose = '--verbose' in args
    args = [a for a in args if a != '--verbose']
    if len(args) != 1:
        print(__doc__)
        return 2
    graph = include_graph(args[0])
    cycle = largest(graph)
    print(f'largest include cycle: {len(cycle)} of {len(RANK)} ranked units: '
          f'{" ".join(sorted(cycle))}')
    if verbose:
        for unit in sorted(cycle):
            for target, why in sorted(graph[unit].items()):
                if target in cycle and RANK[target] >= RANK[unit]:  # the edges to cut
                    print(f'  {unit} -> {target}: {len(why)} ({why[0]})')
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), BOUND)) as f:
        bound = int(next(ln for ln in f if ln.strip() and not ln.startswith('#')))
    if len(cycle) > bound:
        print(f'the largest include cycle grew past {bound} units; cut an include of it')
        return 1
    if len(cycle) < bound:
        print(f'the largest include cycle is below its bound; lower {BOUND} to {len(cycle)}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
