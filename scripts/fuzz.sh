#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for
# a bounded time: scripts/fuzz.sh [seconds per target]; 0 seconds builds only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZR_BUILD_FUZZ=ON -DZR_SANITIZE=address,undefined -DZR_BUILD_BENCH=OFF -DZR_WERROR=OFF \
  -DCMAKE_UNITY_BUILD=ON >/dev/null
shopt -s nullglob
# Only the targets and what they link: the program and the platform's own
# programs are not fuzzed.
targets=()
for source in "$root"/tests/fuzz/*Fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
ninja -C "$dir" "${targets[@]}"
[ "$seconds" -eq 0 ] && exit 0
# Each target runs in the background; at most as many at once as there are cores.
run_one() {
  local exe="$1" name seeds work
  name="$(basename "$exe")"
  seeds="$root/tests/fuzz/corpus/$name"
  work="$dir/corpus/$name"
  mkdir -p "$work"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  # The script engine's inputs must be long enough to nest deeply.
  local extra=()
  [ "$name" = ScriptEngineFuzz ] && extra=(-max_len=65536)
  if UBSAN_OPTIONS=halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
       "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
       -artifact_prefix="$dir/$name-" "${args[@]}" >"$dir/$name.log" 2>&1; then
    echo "-- $name: $(grep -E '^Done [0-9]+ runs' "$dir/$name.log" | tail -1)"
  else
    echo "!! $name failed:"; tail -40 "$dir/$name.log"; return 1
  fi
}
pids=()
names=()
for exe in "$dir"/tests/fuzz/*Fuzz; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 1; done
  run_one "$exe" &
  pids+=($!)
  names+=("$(basename "$exe")")
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
exit $status
