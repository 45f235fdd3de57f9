#!/usr/bin/env python3
"""The README's layout table names the tree's folders: each row's folder
exists, and every top folder of the tree has a row (itself or a subfolder).

usage: readme_layout_test.py SOURCE_ROOT
"""
import os
import re
import sys

root = sys.argv[1]
ROW = re.compile(r'^\|\s*`([^`]+)/`\s*\|')
with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
    text = f.read()
section = text.split('\n## Layout\n', 1)[1].split('\n## ', 1)[0]
rows = [m.group(1) for m in map(ROW.match, section.splitlines()) if m]
failures = [f'README row `{r}/`: no such folder' for r in rows if not os.path.isdir(os.path.join(root, r))]
for entry in sorted(os.listdir(root)):
    path = os.path.join(root, entry)
    if entry.startswith('.') or not os.path.isdir(path) or os.path.exists(os.path.join(path, 'CMakeCache.txt')):
        continue
    if not any(r == entry or r.startswith(entry + '/') for r in rows):
        failures.append(f'folder {entry}/: no row in the README\'s layout table')
for f in failures:
    print(f)
print('README layout: all folders listed' if not failures else f'README layout: {len(failures)} problem(s)')
sys.exit(1 if failures else 0)
