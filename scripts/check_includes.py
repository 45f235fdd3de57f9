#!/usr/bin/env python3
"""Fails on an include that runs against the layering, on a source folder
outside it, and on a declared edge that nothing uses.

usage: check_includes.py LAYERING_FILE [SOURCE_ROOT]
       check_includes.py --graph LAYERING_FILE

With --graph it prints the graph of the units, bottom first: each unit, its
folders and the units it links directly.

The layering file is the one CMake writes (layering.txt in the build tree):
one line per folder, "name folder dep dep ...", naming the unit (library,
test program, peer, stand-in) whose sources the folder holds and the units
directly below it that it links. A source file belongs to the unit whose
folder holds it (the file's own folder, not a parent); it may include files
of its own unit and of every unit reachable through the deps.

Every include is resolved the way the compiler would find it, whatever its
spelling: "x/y.h" and <x/y.h> from the source root, "./x.h" and "../x/y.h"
from the including file's folder, a bare "y.h" from that folder or from the
one folder of the tree that holds such a file. Every source folder of the
tree must be named in the layering, and every declared edge of a library must be
used by some include of it (an edge the library reaches only through
another is declared on that other).
"""
import os
import sys

SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.def', '.inc')
SKIPPED_TOP = ('.git',)


def read_layering(path):
    folders, deps = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 2:
                continue
            name, folder, below = words[0], words[1], words[2:]
            folders[folder] = name
            deps.setdefault(name, [])
            deps[name].extend(d for d in below if d not in deps[name])
    return folders, deps


def reachable(deps):
    closure = {}
    for name in deps:
        seen, todo = set(), [name]
        while todo:
            lib = todo.pop()
            if lib in seen:
                continue
            seen.add(lib)
            todo.extend(deps.get(lib, []))
        closure[name] = seen
    return closure


def layer_order(deps):
    """The units bottom first, and the units on a cycle (none in a layering)."""
    order, state = [], {}

    def visit(name, path):
        if state.get(name) == 'done':
            return []
        if state.get(name) == 'open':
            return path[path.index(name):] + [name]
        state[name] = 'open'
        for dep in sorted(deps.get(name, [])):
            if dep in deps:
                cycle = visit(dep, path + [name])
                if cycle:
                    return cycle
        state[name] = 'done'
        order.append(name)
        return []

    for name in sorted(deps):
        cycle = visit(name, [])
        if cycle:
            return order, cycle
    return order, []


def print_graph(folders, deps):
    order, cycle = layer_order(deps)
    if cycle:
        print('cycle: ' + ' -> '.join(cycle))
        return 1
    held = {}
    for folder, name in folders.items():
        held.setdefault(name, []).append(folder)
    for name in order:
        below = ' '.join(d for d in deps[name] if d in deps)
        print(f'{name} [{" ".join(sorted(held.get(name, [])))}]' + (f' -> {below}' if below else ''))
    return 0


def include_target(line):
    """The spelled target and its bracket of an #include line, or None."""
    text = line.strip()
    if not text.startswith('#'):
        return None
    text = text[1:].lstrip()
    if not text.startswith('include'):
        return None
    text = text[len('include'):].lstrip()
    if len(text) < 2 or text[0] not in '"<':
        return None
    close = text.find('"' if text[0] == '"' else '>', 1)
    if close < 0:
        return None
    return text[1:close], text[0]


def is_build_tree(root, rel):
    return os.path.exists(os.path.join(root, rel, 'CMakeCache.txt'))


def source_folders(root):
    """Every folder of the tree (relative, '/'-separated) holding a source file."""
    found = {}
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root).replace(os.sep, '/')
        if rel == '.':
            dirs[:] = [d for d in dirs if d not in SKIPPED_TOP and not is_build_tree(root, d)]
            rel = ''
        dirs.sort()
        sources = sorted(f for f in files if f.endswith(SOURCE_ENDINGS))
        if sources:
            found[rel] = sources
    return found


class Resolver:
    """Finds the tree file an include names, as the compiler's search would."""

    def __init__(self, tree):
        self.by_name = {}
        for folder, files in tree.items():
            for f in files:
                self.by_name.setdefault(f, []).append(folder)
        self.tree = tree

    def exists(self, rel):
        folder, name = os.path.split(rel)
        return name in self.tree.get(folder, ())

    def __call__(self, folder, target, bracket):
        relative = target.startswith(('./', '../'))
        if relative or (bracket == '"' and self.exists(os.path.join(folder, target))):
            resolved = os.path.normpath(os.path.join(folder, target)).replace(os.sep, '/')
            return None if resolved.startswith('../') else resolved
        resolved = os.path.normpath(target).replace(os.sep, '/')
        if '/' in resolved:
            return resolved
        if bracket == '"':
            holders = self.by_name.get(resolved, [])
            if len(holders) == 1:
                return f'{holders[0]}/{resolved}'
        return None


def owner_of(path, folders):
    folder = os.path.dirname(path)
    if folder in folders:
        return folders[folder], True
    # A path inside one of our top folders that no unit holds is ours all the
    # same (a misspelt or planted folder); a system header is not.
    top = path.split('/', 1)[0]
    ours = any(f == top or f.startswith(top + '/') for f in folders)
    return None, ours


def check(root, folders, deps):
    allowed = reachable(deps)
    # The libraries of the client: a test program or a peer links what it
    # runs (the test main, the program it starts) without including it.
    libraries = {name for folder, name in folders.items()
                 if name.startswith('zr_') and not folder.startswith(('tests/', 'bench'))}
    tree = source_folders(root)
    resolve = Resolver(tree)
    problems, used = [], {name: set() for name in deps}
    _, cycle = layer_order(deps)
    if cycle:
        problems.append('the layering has a cycle: ' + ' -> '.join(cycle))
    for folder in sorted(tree):
        if folder not in folders:
            problems.append(f'{folder or "."}/: source files in a folder that the layering does not name')
            continue
        unit = folders[folder]
        for entry in tree[folder]:
            path = os.path.join(root, folder, entry)
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    found = include_target(line)
                    if not found:
                        continue
                    target, bracket = found
                    resolved = resolve(folder, target, bracket)
                    if resolved is None:
                        continue
                    owner, ours = owner_of(resolved, folders)
                    where = f'{folder}/{entry}:{number}'
                    if owner is None:
                        if ours:
                            problems.append(f'{where}: {unit} includes "{target}" ({resolved}), '
                                            f'which no unit of the layering holds')
                        continue
                    if owner == unit:
                        continue
                    used[unit].add(owner)
                    if owner not in allowed[unit]:
                        problems.append(f'{where}: {unit} includes "{target}" ({resolved}) of {owner}, '
                                        f'which is not below it')
    for name in sorted(libraries):
        for dep in deps[name]:
            if dep in deps and dep not in used[name]:
                problems.append(f'{name}: declares {dep} below it, but no include of it uses {dep}')
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == '--graph':
        folders, deps = read_layering(argv[2])
        return print_graph(folders, deps)
    if len(argv) not in (2, 3):
        print('\n'.join(__doc__.strip().splitlines()[3:5]), file=sys.stderr)
        return 2
    root = argv[2] if len(argv) == 3 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        folders, deps = read_layering(argv[1])
    except OSError as e:
        print(f'check_includes: cannot read {argv[1]}: {e.strerror}', file=sys.stderr)
        return 2
    if not folders:
        print(f'check_includes: {argv[1]} names no library', file=sys.stderr)
        return 2
    problems = check(root, folders, deps)
    for p in problems:
        print(p)
    if problems:
        print(f'check_includes: {len(problems)} problem(s) with the layering')
        return 1
    print(f'check_includes: {len(folders)} folders, no include against the layering')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
