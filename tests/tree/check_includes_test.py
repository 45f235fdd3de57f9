#!/usr/bin/env python3
"""The include check passes on the tree and fails on a planted upward include.

usage: check_includes_test.py SOURCE_ROOT LAYERING_FILE
"""
import os
import subprocess
import sys
import tempfile

root, layering = sys.argv[1], sys.argv[2]
script = os.path.join(root, 'scripts', 'check_includes.py')
failures = []


def run(*args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)


tree = run(layering, root)
if tree.returncode != 0:
    failures.append('the tree itself fails the check:\n' + tree.stdout + tree.stderr)

with tempfile.TemporaryDirectory() as planted:
    with open(layering) as f:
        graph = f.read()
    graph_file = os.path.join(planted, 'layering.txt')
    with open(graph_file, 'w') as f:
        f.write(graph)
    cases = [
        ('core/wire/Planted.cpp', '#include "core/session/Connection.h"\n', 'core/session/Connection.h'),
        ('payloads/Planted.h', '  #  include "engine/LocalApplication.h"\n', 'engine/LocalApplication.h'),
        ('core/driverlink/Planted.cpp', '#include "drivers/DriverInstaller.h"\n', 'drivers/DriverInstaller.h'),
        ('foundation/Planted.cpp', '#include "tests/support/TestSupport.h"\n', 'tests/support/TestSupport.h'),
    ]
    allowed = ('core/session/Planted.cpp', '#include "core/wire/Message.h"\n#include <vector>\n')
    for path, text, _ in cases + [allowed + ('',)]:
        os.makedirs(os.path.join(planted, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(planted, path), 'w') as f:
            f.write(text)
    result = run(graph_file, planted)
    if result.returncode != 1:
        failures.append(f'planted includes: exit {result.returncode}, expected 1')
    for path, _, target in cases:
        if not any(line.startswith(path + ':') and target in line for line in result.stdout.splitlines()):
            failures.append(f'{path}: its include of {target} was not reported:\n{result.stdout}')
    if allowed[0] in result.stdout:
        failures.append(f'{allowed[0]}: a downward include was reported:\n{result.stdout}')

for f in failures:
    print(f)
print("include check: all cases passed" if not failures else f"include check: {len(failures)} failed")
sys.exit(1 if failures else 0)
