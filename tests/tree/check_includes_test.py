#!/usr/bin/env python3
"""The include check passes on the tree and fails on every planted upward
include, whatever its spelling and whichever folder holds it; it fails on a
source folder outside the layering and on a declared edge nothing uses.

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


def plant(base, files):
    for path, text in files.items():
        os.makedirs(os.path.join(base, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(base, path), 'w') as f:
            f.write(text)


def reported(result, path, fragment):
    return any(line.startswith(path) and fragment in line for line in result.stdout.splitlines())


tree = run(layering, root)
if tree.returncode != 0:
    failures.append('the tree itself fails the check:\n' + tree.stdout + tree.stderr)

# A small layering of its own: the planted tree holds only what each case
# names, so that every report is the case's.
GRAPH = '''zr_platform platform
zr_contract contract
zr_core_wire core/wire zr_platform
zr_core_session core/session zr_core_wire
zr_engine engine zr_core_session zr_contract
zr_pipe pipe zr_engine
zr_service service zr_pipe
zr-vhcd standins/vhci
zr-service standins/service zr_platform
simserver tests/peers/usbserver
zr_testsupport tests/support zr_platform
tests_core tests/core zr_core_session zr_testsupport simserver
'''

# Each case: the planted file, its text, and what its report must name.
UPWARD = [
    # the plain spelling from the root
    ('core/wire/Plain.cpp', '#include "core/session/Connection.h"\n', 'core/session/Connection.h'),
    # spaces inside the directive
    ('core/wire/Spaced.h', '  #  include "engine/LocalApplication.h"\n', 'engine/LocalApplication.h'),
    # relative to the including file's folder
    ('core/wire/Relative.cpp', '#include "../../service/IPCServer.h"\n', 'service/IPCServer.h'),
    # angle brackets
    ('core/wire/Angle.cpp', '#include <service/IPCServer.h>\n', 'service/IPCServer.h'),
    # "./" from the root's point of view
    ('core/wire/Dotted.cpp', '#include "./engine/LocalApplication.h"\n', 'engine/LocalApplication.h'),
    # a folder that no unit holds
    ('core/wire/Unknown.cpp', '#include "engine/parts/Hidden.h"\n', 'engine/parts/Hidden.h'),
    # the tests from a library
    ('platform/Tests.cpp', '#include "tests/support/TestSupport.h"\n', 'tests/support/TestSupport.h'),
    # the stand-ins: the driver links nothing of ours, the service tool the platform only
    ('standins/vhci/Driver.cpp', '#include "platform/MessagePipe.h"\n', 'platform/MessagePipe.h'),
    ('standins/service/Tool.cpp', '#include <contract/Application.h>\n',
     'contract/Application.h'),
    # a peer reaching the client's code, by name from its folder and by path
    ('tests/peers/usbserver/Peer.cpp', '#include "core/wire/Message.h"\n', 'core/wire/Message.h'),
    # a lower folder's tests reaching above their library
    ('tests/core/UpTest.cpp', '#include "pipe/IPCServer.h"\n', 'pipe/IPCServer.h'),
    ('tests/core/RelativeUpTest.cpp', '#include "../../engine/LocalApplication.h"\n', 'engine/LocalApplication.h'),
]
# Includes that must pass: downward in each spelling, the own folder by bare
# name, a peer's header by bare name from a test that links it, system headers.
ALLOWED = {
    'core/session/Down.cpp': '#include "core/wire/Message.h"\n#include <core/wire/Message.h>\n'
                             '#include "../wire/Message.h"\n#include "Connection.h"\n#include <vector>\n'
                             '#include <wx/string.h>\n',
    'core/session/Connection.h': '#include "./Down.h"\n',
    'core/session/Down.h': '',
    'core/wire/Message.h': '#include "platform/MessagePipe.h"\n',
    'platform/MessagePipe.h': '',
    'tests/peers/usbserver/SimServer.h': '',
    'tests/core/DownTest.cpp': '#include "SimServer.h"\n#include "core/session/Connection.h"\n'
                               '#include "tests/support/TestSupport.h"\n',
    'tests/support/TestSupport.h': '',
    'engine/Uses.cpp': '#include "core/session/Connection.h"\n#include "contract/Application.h"\n',
    'contract/Application.h': '',
    'pipe/Uses.cpp': '#include "engine/Engine.h"\n',
    'engine/Engine.h': '',
    'service/Uses.cpp': '#include "pipe/IPCServer.h"\n',
    'pipe/IPCServer.h': '',
    'standins/service/main.cpp': '#include "platform/MessagePipe.h"\n',
}

with tempfile.TemporaryDirectory() as planted:
    graph_file = os.path.join(planted, 'layering.txt')
    with open(graph_file, 'w') as f:
        f.write(GRAPH)
    clean = os.path.join(planted, 'clean')
    plant(clean, ALLOWED)
    result = run(graph_file, clean)
    if result.returncode != 0:
        failures.append(f'downward includes were reported (exit {result.returncode}):\n{result.stdout}')

    upward = os.path.join(planted, 'upward')
    plant(upward, ALLOWED)
    plant(upward, {path: text for path, text, _ in UPWARD})
    result = run(graph_file, upward)
    if result.returncode != 1:
        failures.append(f'planted upward includes: exit {result.returncode}, expected 1')
    for path, _, target in UPWARD:
        if not reported(result, path + ':', target):
            failures.append(f'{path}: its include of {target} was not reported:\n{result.stdout}')
    for path in ALLOWED:
        if reported(result, path + ':', ''):
            failures.append(f'{path}: an allowed include was reported:\n{result.stdout}')

    # A source folder that the layering does not name, and a library's edge
    # that none of its includes uses.
    outside = os.path.join(planted, 'outside')
    plant(outside, ALLOWED)
    plant(outside, {'tools/Loose.cpp': '#include "engine/Engine.h"\n'})
    with open(os.path.join(planted, 'unused.txt'), 'w') as f:
        f.write(GRAPH.replace('zr_pipe pipe zr_engine', 'zr_pipe pipe zr_engine zr_contract'))
    result = run(os.path.join(planted, 'unused.txt'), outside)
    if result.returncode != 1:
        failures.append(f'folder outside the layering, unused edge: exit {result.returncode}, expected 1')
    if not reported(result, 'tools/', 'does not name'):
        failures.append(f'the folder outside the layering was not reported:\n{result.stdout}')
    if not reported(result, 'zr_pipe:', 'zr_contract'):
        failures.append(f'the unused edge zr_pipe -> zr_contract was not reported:\n{result.stdout}')

for f in failures:
    print(f)
print("include check: all cases passed" if not failures else f"include check: {len(failures)} failed")
sys.exit(1 if failures else 0)
