#!/usr/bin/env bash
# Set-up, build and every test, in one command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# The optimised tree also checks the engine's lock order (debug builds always do).
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_LOCK_ORDER_CHECK=ON \
  -DCMAKE_UNITY_BUILD=ON
cd "$root/build"
ctest --output-on-failure -j"$("$root/scripts/test-jobs.sh")" "$@"
