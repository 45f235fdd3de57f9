#!/usr/bin/env bash
# Runs .ci/run on a fresh clone of this checkout's HEAD several times in a
# row, pinned to two cores, as a machine with two cores would run it, and
# prints each run's stage times and result, then whether any program was
# left running by a run.
#
#   scripts/ci-repeat.sh [RUNS] [CPUS]     (defaults: 5 runs on cores 0,1)
#
# Each run's whole output is kept in $ZR_CI_REPEAT_DIR (default
# /tmp/zr-ci-repeat) as run-N.log; the clones are removed after their run.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
cpus="${2:-0,1}"
out="${ZR_CI_REPEAT_DIR:-/tmp/zr-ci-repeat}"
mkdir -p "$out"
failed=0
for ((run = 1; run <= runs; run++)); do
  clone="$(mktemp -d /tmp/zr-ci-clone.XXXXXX)"
  # mktemp makes the folder 0700; the tests run the program as another uid,
  # which must reach it as it reaches any checkout.
  chmod 755 "$clone"
  git clone -q "$root" "$clone"
  log="$out/run-$run.log"
  begun=$SECONDS
  echo "run $run on cores $cpus begins at $(date -u +%H:%M:%S), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$clone" && CI=true taskset -c "$cpus" bash .ci/run) >"$log" 2>&1
  rc=$?
  took=$((SECONDS - begun))
  result="green"
  if [ "$rc" -ne 0 ]; then
    result="FAILED (exit $rc)"
    failed=$((failed + 1))
  fi
  echo "run $run on cores $cpus: $result in $took s (log $log)"
  grep -E '^== .*: [0-9]+ s$|^   load average ' "$log" | sed 's/^== /  /; s/^   load/      load/'
  if [ "$rc" -ne 0 ]; then
    grep -E '^[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Exception)' "$log" | sed 's/^/  /' | head -20
  fi
  # A program of the run still alive once it has ended was left behind.
  left="$(pgrep -a -f "^$clone/" || true)"
  if [ -n "$left" ]; then
    echo "  left running:"
    printf '    %s\n' "$left"
  fi
  rm -rf "$clone"
done
echo "$runs runs, $failed failed"
[ "$failed" -eq 0 ]
