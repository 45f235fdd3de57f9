#!/usr/bin/env python3
"""Fails on an include that runs against the layering of the libraries.

usage: check_includes.py LAYERING_FILE [SOURCE_ROOT]

The layering file is the one CMake writes (layering.txt in the build tree):
one line per library, "name folder dep dep ...", naming the libraries
directly below it. A source file belongs to the library whose folder holds it
(the file's own folder, not a parent); it may include files of its own
library and of every library reachable through the deps. Code of a library
never includes the tests or the benchmarks. Files outside every library's
folder (tests, peers, tools) are not checked.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc')
NEVER_FROM_LIBRARIES = ('tests/', 'bench/')


def read_layering(path):
    folders, deps = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 2:
                continue
            name, folder, below = words[0], words[1], words[2:]
            folders[folder] = name
            deps[name] = below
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


def check(root, folders, deps):
    allowed = reachable(deps)
    problems = []
    for folder, lib in sorted(folders.items()):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for entry in sorted(os.listdir(base)):
            path = os.path.join(base, entry)
            if not entry.endswith(SOURCE_ENDINGS) or not os.path.isfile(path):
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    where = f'{folder}/{entry}:{number}'
                    if target.startswith(NEVER_FROM_LIBRARIES):
                        problems.append(f'{where}: {lib} includes "{target}" of the tests')
                        continue
                    owner = folders.get(os.path.dirname(target))
                    if owner is not None and owner not in allowed[lib]:
                        problems.append(f'{where}: {lib} includes "{target}" of {owner}, '
                                        f'which is not below it')
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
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
        print(f'check_includes: {len(problems)} include(s) against the layering')
        return 1
    print(f'check_includes: {len(folders)} libraries, no include against the layering')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
