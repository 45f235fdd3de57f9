#!/usr/bin/env bash
# The client's main job on this machine: the real program "zrui" in its
# service shape, started through the service registry's tool zr-service, with
# a simulated USB server announcing two devices (found through the manual
# server list). Driven over its pipe by the program's own control switch, it
# lists the devices, uses one (loading the driver link, which installs and
# starts the stand-in driver zr-vhcd; its status shows the device it
# enumerated), shows the device's report, stops using it and ends on "EXIT".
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
vhcd="$build/standins/vhci/zr-vhcd"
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
  if [ -s "$ZR_PLATFORM_ROOT/devices/qxusb3hc.pid" ]; then
    kill "$(cat "$ZR_PLATFORM_ROOT/devices/qxusb3hc.pid")" 2>/dev/null || true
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

printf '[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:%s\n' "$port" > "$work/zrui.ini"
say "service record: $zrui -n -e --config=$work/zrui.ini --log=$work/zrui.log"
"$tool" create zrclient --display "Tamsel USB Share Client USB Sharing" --start auto -- \
        "$zrui" -n -e --config="$work/zrui.ini" --log="$work/zrui.log" > /dev/null
echo '$ zr-service start zrclient'
"$tool" start zrclient --wait 20

# The service finds the server through its list; wait until it shows the
# devices, and take the first device's address from the list.
address=""
for _ in $(seq 1 100); do
  address="$("$zrui" -t LIST 2>/dev/null | sed -n 's/^ *--> .*(\([^()]*\)).*$/\1/p' | head -n 1 || true)"
  [ -n "$address" ] && break
  sleep 0.1
done
echo '$ zrui -t LIST'
"$zrui" -t LIST
echo
if [ -z "$address" ]; then
  say "the service did not list the simulated server's devices"
  exit 1
fi

echo "\$ zrui -t \"USE,$address\""
"$zrui" -t "USE,$address"
# The first use loaded the driver link, which installed and started the
# stand-in driver zr-vhcd under the platform root; its status shows the
# device it enumerated.
say "the stand-in driver's status ($ZR_PLATFORM_ROOT/devices/qxusb3hc.status):"
sed 's/^/    /' "$ZR_PLATFORM_ROOT/devices/qxusb3hc.status" 2>/dev/null || say "(no status file)"
echo "\$ zrui -t \"DEVICE INFO,$address\""
"$zrui" -t "DEVICE INFO,$address"
echo "\$ zrui -t \"STOP USING,$address\""
"$zrui" -t "STOP USING,$address"
say "the stand-in driver's status after the stop:"
sed 's/^/    /' "$ZR_PLATFORM_ROOT/devices/qxusb3hc.status" 2>/dev/null || say "(no status file)"

echo '$ zrui -t EXIT'
"$zrui" -t EXIT
for _ in $(seq 1 100); do
  "$tool" status zrclient 2>/dev/null | grep -q STOPPED && break
  sleep 0.1
done
echo '$ zr-service status zrclient'
"$tool" status zrclient
"$tool" delete zrclient > /dev/null
echo '$ zrui -t "IS SERVICE"'
"$zrui" -t "IS SERVICE" || say "exit code $? (nothing answers on the pipe any more)"

say "the service's log:"
sed 's/^/    /' "$work/zrui.log"
say "finished"
