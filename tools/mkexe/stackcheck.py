#!/usr/bin/env python3
"""stackcheck.py --out FILE --elf PROGRAM --root NAME [--root NAME...]
   [--asm NAME=BYTES...] [--calls NAME=CALLEE,CALLEE...] [--recursion NAME=DEPTH...]
   [--separate NAME=LIMIT...] [--indirect CALLER=TARGET,TARGET...]
   [--nested NAME=ENTRY,ENTRY... --nesting DEPTH] OBJECT...

The worst call path of a DOS program, in bytes of stack, from GCC's own
figures: each OBJECT.o has OBJECT.ci beside it (-fcallgraph-info=su) with
every function's frame and its calls. An indirect call may reach any
function whose address the code takes (a relocation to it from anything but
a call or the function's own jump table, read with readelf) that --indirect
names for the caller; only functions that the link kept (the symbols of
PROGRAM) count. A caller with indirect calls and no --indirect entry, or an
entry naming a function whose address is never taken, is an error: a new
callback needs its line in the build. Assembly
functions have no figures of their own: --asm gives their frames. A function
that calls itself needs --recursion NAME=DEPTH (NAME as in the source) with
the deepest nesting the code allows; any other cycle, or a function without a
figure, is an error. Names are the
functions' names in the source (any scope, any overload).

--calls gives the calls of an assembly function. --nested NAME=ENTRY,...
says that a call of NAME (a Win16 program's call into Windows) may run any
of the ENTRY functions (its callbacks) on the same stack before it returns;
--nesting bounds how deep such runs stack up (a window procedure running
inside the message loop, and inside it a blocking WinSock call's hook).
The entries' own worst paths are counted with one level less each time.

Writes the worst figure over the roots to --out and prints the path.
--separate NAME=LIMIT checks a function that runs on a stack of its own (the
INT 24h handler) against that stack instead.
"""
import argparse
import os
import re
import subprocess
import sys

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
BYTES = re.compile(r'\\n(\d+) bytes \(([a-z,]+)\)')
RELOC = re.compile(r'^[0-9a-f]+\s+[0-9a-f]+\s+(R_386_\w+)\s+[0-9a-f]+\s+(\S+)')


def read_graph(objects):
    frames, calls, problems = {}, {}, []
    for obj in objects:
        ci = re.sub(r'\.o$', '.ci', obj)
        if not os.path.exists(ci):  # assembly: its frames come from --asm
            continue
        with open(ci, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = NODE.search(line)
                if m:
                    b = BYTES.search(m.group(2))
                    if b:
                        if 'dynamic' in b.group(2) and 'bounded' not in b.group(2):
                            problems.append(f'{m.group(1)}: stack of unbounded size')
                        frames[m.group(1)] = max(frames.get(m.group(1), 0), int(b.group(1)))
                    continue
                m = EDGE.search(line)
                if m:
                    calls.setdefault(m.group(1), set()).add(m.group(2))
    return frames, calls, problems


def plain(node):
    """A node's symbol: .ci titles of file-local functions carry "FILE:"."""
    return node.rsplit(':', 1)[-1]


def kept_symbols(elf):
    out = subprocess.run(['readelf', '-sW', elf], capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines()
            if len(line.split()) >= 8 and line.split()[3] in ('FUNC', 'NOTYPE')}


def address_taken(objects, functions):
    taken = set()
    for obj in objects:
        out = subprocess.run(['readelf', '-rW', obj], capture_output=True, text=True,
                             check=True).stdout
        section = None
        for line in out.splitlines():
            if line.startswith("Relocation section '"):
                section = line.split("'")[1]
                continue
            m = RELOC.match(line)
            if not m or m.group(1) not in ('R_386_32', 'R_386_16'):
                continue
            target = m.group(2)
            if target.startswith('.text.'):
                target = target[len('.text.'):]
            if target not in functions:
                continue
            # A function's own jump table (.rel.rodata.F or inside .text.F).
            if section in (f'.rel.text.{target}', f'.rel.rodata.{target}'):
                continue
            taken.add(target)
    return taken


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--out', required=True)
    p.add_argument('--elf', required=True)
    p.add_argument('--root', action='append', default=[])
    p.add_argument('--asm', action='append', default=[])
    p.add_argument('--recursion', action='append', default=[])
    p.add_argument('--separate', action='append', default=[])
    p.add_argument('--indirect', action='append', default=[])
    p.add_argument('--calls', action='append', default=[])
    p.add_argument('--nested', action='append', default=[])
    p.add_argument('--nesting', type=int, default=0)
    p.add_argument('objects', nargs='+')
    a = p.parse_args()

    frames, calls, problems = read_graph(a.objects)
    for item in a.asm:
        name, value = item.split('=')
        frames[name] = int(value)
    for item in a.calls:
        name, callees = item.split('=')
        calls.setdefault(name, set()).update(filter(None, callees.split(',')))
    nested = {}
    for item in a.nested:
        name, entries = item.split('=')
        nested[name] = [e for e in entries.split(',') if e]
    kept = kept_symbols(a.elf) | {'__indirect_call'}
    frames = {n: f for n, f in frames.items() if plain(n) in kept}
    calls = {n: {c for c in cs if plain(c) in kept} for n, cs in calls.items()
             if plain(n) in kept}
    nodes = set(frames) | set(calls)
    def named(name):
        """Nodes of a source name: mangled (length and name, in any scope)
        or, for extern "C", the name itself."""
        pattern = re.compile(r'(^_Z|[^0-9]|_GLOBAL__N_1)%d%s' % (len(name), re.escape(name)))
        return {n for n in nodes if plain(n) == name or pattern.search(plain(n))}

    depth = {}
    for item in a.recursion:
        name, value = item.split('=')
        for n in named(name):
            depth[n] = int(value)
    taken_symbols = address_taken(a.objects, {plain(n) for n in nodes})
    taken = {n for n in nodes if plain(n) in taken_symbols}
    memo, errors = {}, list(problems)
    targets = {}
    for item in a.indirect:
        caller, names = item.split('=')
        chosen = set()
        for t in filter(None, names.split(',')):
            found = named(t) & taken
            if named(t) and not found:
                errors.append(f'--indirect {caller}: the address of {t} is never taken')
            chosen |= found
        for n in named(caller):
            targets[n] = chosen

    def bonus(name, level):
        """The deepest entry that a call of NAME may run, one level down."""
        if level <= 0 or name not in nested:
            return 0, []
        best, best_path = 0, []
        for e in nested[name]:
            if e not in frames:
                errors.append(f'--nested {name}: {e} has no stack figure')
                continue
            w, wp = worst(e, [], level - 1)
            if w > best:
                best, best_path = w, wp
        return best, best_path

    def worst(name, path, level=a.nesting):
        if (name, level) in memo:
            return memo[(name, level)]
        if name == '__indirect_call':
            caller = path[-1]
            if caller not in targets:
                errors.append(f'{caller}: indirect calls without an --indirect entry')
                return 0, [name]
            best, best_path = 0, []
            for c in sorted(targets[caller]):
                if c in path:
                    errors.append(f'recursion through {c}: ' + ' -> '.join(path + [name, c]))
                    continue
                w, wp = worst(c, path + [name], level)
                if w > best:
                    best, best_path = w, wp
            return best, [name] + best_path
        else:
            if name not in frames:
                errors.append(f'{name}: no stack figure' + (f' (called from {path[-1]})' if path else ''))
                memo[(name, level)] = (0, [name])
                return memo[(name, level)]
            callees = calls.get(name, set())
            own = frames[name]
        best, best_path = 0, []
        for c in sorted(callees):
            if c == name and name in depth:
                continue
            if c != '__indirect_call' and (c in path or c == name):
                errors.append(f'recursion through {c}: ' + ' -> '.join(path + [name, c]))
                continue
            w, wp = worst(c, path + [name], level)
            if w > best:
                best, best_path = w, wp
        extra, extra_path = bonus(name, level)
        if extra > best:
            best, best_path = extra, ['(nested)'] + extra_path
        total = own * depth.get(name, 1) + best
        label = name if name not in depth else f'{name} x{depth[name]}'
        memo[(name, level)] = (total, [label] + best_path)
        return memo[(name, level)]

    results = {}
    for r in a.root:
        results[r] = worst(r, [])
    for item in a.separate:
        name, limit = item.split('=')
        if name not in frames:
            continue  # the link dropped it: nothing runs on that stack
        w, wp = worst(name, [], 0)
        print(f'stack of {name}: {w} of {limit} bytes: ' + ' -> '.join(wp))
        if w > int(limit):
            errors.append(f'{name} needs {w} bytes of its {limit}-byte stack')
    worst_root = max(results.values(), key=lambda x: x[0]) if results else (0, [])
    print(f'worst call path: {worst_root[0]} bytes: ' + ' -> '.join(worst_root[1]))
    for e in dict.fromkeys(errors):
        print(f'stackcheck: {e}', file=sys.stderr)
    if errors:
        return 1
    with open(a.out, 'w') as f:
        f.write(f'{worst_root[0]}\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
