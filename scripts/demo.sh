#!/usr/bin/env bash
# The client's main job on this machine: the real program "zrui" in its
# service shape, started through the service registry's tool zr-service, with
# a simulated USB server announcing two devices (found through the manual
# server list) and the stand-in driver running. It shows the service answering
# on its pipe and the start-up lines of its log, then stops the service.
# Everything lives in a temporary folder that is removed at the end; ends by
# itself within about 20 seconds.
#
#   scripts/demo.sh [build directory]     (default: <source>/build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=sim-hub.sh
. "$root/scripts/sim-hub.sh"
build="${1:-$root/build}"
zrui="$build/zrui"
tool="$build/zr-service"
hub="$build/tests/peers/usbserver/usbhub"
vhcd="$build/platform/vhci/zr-vhcd"
if [ ! -x "$zrui" ] || [ ! -x "$tool" ] || [ ! -x "$hub" ] || [ ! -x "$vhcd" ]; then
  cmake --build "$build" --target zrui zr-service usbhub zr-vhcd
fi

work="$(mktemp -d /tmp/zr-run-XXXXXX)"
export ZR_PLATFORM_ROOT="$work/platform"
export ZR_SYSTEM_LOG_FILE="$work/system.log"
unset DISPLAY WAYLAND_DISPLAY
hub_pid=""
cleanup() {
  "$tool" stop zrclient --wait 10 >/dev/null 2>&1 || true
  if [ -s "$work/vhcd.pid" ]; then
    kill "$(cat "$work/vhcd.pid")" 2>/dev/null || true
  fi
  if [ -n "$hub_pid" ] && kill -0 "$hub_pid" 2>/dev/null; then
    kill "$hub_pid" 2>/dev/null || true
    wait "$hub_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "run: $*"; }

start_sim_hub "$hub" 60 "$work" run

mkdir -p "$work/driver"
"$vhcd" --daemon --name qxusb3hc --device "$work/driver/device.sock" --control "$work/driver/control.sock" \
        --status "$work/driver/status" --pid-file "$work/vhcd.pid" > "$work/vhcd.log" 2>&1
say "stand-in driver zr-vhcd running (pid $(cat "$work/vhcd.pid"))"

printf '[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:%s\n' "$port" > "$work/zrui.ini"
say "service record: $zrui -n -e --config=$work/zrui.ini --log=$work/zrui.log"
"$tool" create zrclient --display "Tamsel USB Share Client USB Sharing" --start auto -- \
        "$zrui" -n -e --config="$work/zrui.ini" --log="$work/zrui.log" > /dev/null
echo '$ zr-service start zrclient'
"$tool" start zrclient --wait 20

echo '$ zrui -t "IS SERVICE"'
"$zrui" -t "IS SERVICE"
echo '$ zrui -t VERSION'
"$zrui" -t VERSION
echo '$ zr-service status zrclient'
"$tool" status zrclient

say "the service's log:"
sed 's/^/    /' "$work/zrui.log"

echo '$ zr-service stop zrclient'
"$tool" stop zrclient --wait 10
"$tool" delete zrclient > /dev/null
echo '$ zrui -t "IS SERVICE"'
"$zrui" -t "IS SERVICE" || say "exit code $? (nothing answers on the pipe any more)"
say "finished"
