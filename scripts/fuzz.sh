#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for
# a bounded time: scripts/fuzz.sh [seconds per target]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZR_BUILD_FUZZ=ON -DZR_SANITIZE=address,undefined -DZR_BUILD_BENCH=OFF
shopt -s nullglob
status=0
for exe in "$dir"/tests/fuzz/*Fuzz; do
  name="$(basename "$exe")"
  seeds="$root/tests/fuzz/corpus/$name"
  work="$dir/corpus/$name"
  mkdir -p "$work"
  echo "-- $name for ${seconds}s"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! UBSAN_OPTIONS=halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
       "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/" "${args[@]}" >"$dir/$name.log" 2>&1; then
    echo "!! $name failed:"; tail -40 "$dir/$name.log"; status=1
  else
    tail -1 "$dir/$name.log"
  fi
done
exit $status
