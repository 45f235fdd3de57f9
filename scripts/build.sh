#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh DIR [cmake options...] [-- targets...]
# Without targets every target is built but the benchmarks (`-- benchmarks`
# builds those).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"; shift || true
options=()
while (($#)) && [ "$1" != "--" ]; do
  options+=("$1"); shift
done
[ "${1:-}" = "--" ] && shift
cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >/dev/null
ninja -C "$dir" "$@"
