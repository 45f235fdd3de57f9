#!/usr/bin/env bash
# Set-up, build and run the client's main job (simulated server and driver
# unless told otherwise).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Only what the run needs: the program, the service tool, the simulated
# server and the stand-in driver (not the tests and benchmarks).
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -- \
  zrui zr-service usbhub zr-vhcd
if [ -x "$root/scripts/demo.sh" ]; then
  exec "$root/scripts/demo.sh" "$@"
fi
echo "Built. The program entry arrives with the application engine."
