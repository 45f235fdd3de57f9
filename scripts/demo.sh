#!/usr/bin/env bash
# The client's main job on this machine: the real program "zrui" in its
# service shape, started through the service registry's tool zr-service, with
# a simulated USB server announcing two devices (found through the manual
# server list). Driven over its pipe by the program's own control switch, it
# lists the devices, uses one (loading the driver link, which installs and
# starts the stand-in driver zr-vhcd; its status shows the device it
# enumerated), shows the device's report, stops using it and ends on "EXIT".
# Then it opens the program's tray shape with its main window on the same
# simulated server: on the person's display when there is one (until Enter
# is pressed, or 15 seconds without a terminal), else on a private Xvfb; in
# both cases it saves a screenshot of the window and prints its path.
# Everything else lives in a temporary folder that is removed at the end;
# ends by itself within about 40 seconds.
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
user_display="${DISPLAY:-}"
unset DISPLAY WAYLAND_DISPLAY
hub_pid=""
tray_pid=""
xvfb_pid=""
cleanup() {
  "$tool" stop zrclient --wait 10 >/dev/null 2>&1 || true
  for pid in "$tray_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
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

start_sim_hub "$hub" 90 "$work" run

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

# The tray shape: the program started without a switch of its own, with
# its main window, on the same server.
if [ -n "$user_display" ]; then
  export DISPLAY="$user_display"
  say "the tray shape on your display $DISPLAY"
else
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1024x640x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 10 -u "$displayfd" number || { say "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$number"
  say "no display: the tray shape on a private Xvfb ($DISPLAY)"
fi
printf '[General]\nAutoFind=0\nLanguage=EN-US\n[Settings]\nManualHubs=127.0.0.1:%s\n' "$port" > "$work/tray.ini"
echo "\$ zrui --config=$work/tray.ini --log=$work/tray.log"
"$zrui" --config="$work/tray.ini" --log="$work/tray.log" > "$work/tray.out" 2>&1 &
tray_pid=$!
geometry=""
for _ in $(seq 1 200); do
  if "$zrui" -t LIST 2>/dev/null | grep -q -- '-->'; then
    geometry="$(xwininfo -name "Tamsel USB Share Client" 2>/dev/null |
      awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
           END {if (w) printf "%sx%s+%s+%s", w, h, x, y}')" || true
    [ -n "$geometry" ] && break
  fi
  sleep 0.1
done
if [ -z "$geometry" ]; then
  say "the tray shape did not show its window with the devices"
  cat "$work/tray.out" "$work/tray.log" 2>/dev/null || true
  exit 1
fi
# The tree repaints on the event loop's next turn.
sleep 1
mkdir -p "$build/screenshots"
shot="$build/screenshots/run-tray-shape.png"
import -window root -crop "$geometry" +repage "$shot"
say "screenshot of the main window: $shot"
if [ -n "$user_display" ]; then
  if [ -t 0 ]; then
    read -r -p "run: press Enter to end the tray shape " _ || true
  else
    sleep 15
  fi
fi
echo '$ zrui -t EXIT'
"$zrui" -t EXIT
wait "$tray_pid" 2>/dev/null || true
tray_pid=""
say "finished"
