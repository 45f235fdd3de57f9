#!/usr/bin/env bash
# Demonstration of the engine core: a simulated server announcing two
# devices, and the demo program that finds it through the manual server
# list, loads the stand-in driver, uses one device, stops it and shuts down.
# Ends by itself within about 20 seconds.
#
#   scripts/core-demo.sh [build directory]     (default: <source>/build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=sim-hub.sh
. "$root/scripts/sim-hub.sh"
build="${1:-$root/build}"
hub="$build/tests/peers/usbserver/usbhub"
demo="$build/tests/peers/demo/zr-demo"
if [ ! -x "$hub" ] || [ ! -x "$demo" ]; then
  cmake --build "$build" --target usbhub zr-demo zr-vhcd
fi

work="$(mktemp -d /tmp/zr-demo-run-XXXXXX)"
hub_pid=""
cleanup() {
  if [ -n "$hub_pid" ] && kill -0 "$hub_pid" 2>/dev/null; then
    kill "$hub_pid" 2>/dev/null || true
    wait "$hub_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server lives a little longer than the demo needs, and no longer.
start_sim_hub "$hub" 30 "$work" demo
timeout 25 "$demo" --port "$port" --timeout 20
