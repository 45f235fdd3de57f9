#!/usr/bin/env bash
# Demonstration of the engine core: a simulated server announcing two
# devices, and the demo program that finds it through the manual server
# list, loads the stand-in driver, uses one device, stops it and shuts down.
# Ends by itself within about 20 seconds.
#
#   scripts/core-demo.sh [build directory]     (default: <source>/build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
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
"$hub" --devices 2 --product "Demo Widget" --name "Demo Hub" --serial "DEMO-0001" \
       --ready-file "$work/port" --lifetime 30 < /dev/null > "$work/hub.log" 2>&1 &
hub_pid=$!
for _ in $(seq 1 50); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "demo: the simulated server did not start" >&2
  cat "$work/hub.log" >&2
  exit 1
fi
port="$(cat "$work/port")"
echo "demo: simulated server \"Demo Hub\" listening on 127.0.0.1:$port with two devices"
timeout 25 "$demo" --port "$port" --timeout 20
