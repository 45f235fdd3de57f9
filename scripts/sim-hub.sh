# Sourced by the run scripts: starts the simulated USB server with two
# devices in the background, living for $2 seconds. Sets hub_pid and port;
# ends the script when the server does not come up.
#   start_sim_hub <usbhub program> <lifetime seconds> <work folder> <prefix for messages>
start_sim_hub() {
  local program="$1" lifetime="$2" folder="$3" prefix="$4"
  "$program" --devices 2 --product "Demo Widget" --name "Demo Hub" --serial "DEMO-0001" \
             --ready-file "$folder/port" --lifetime "$lifetime" < /dev/null > "$folder/hub.log" 2>&1 &
  hub_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$folder/port" ] && break
    sleep 0.1
  done
  if [ ! -s "$folder/port" ]; then
    echo "$prefix: the simulated server did not start" >&2
    cat "$folder/hub.log" >&2
    exit 1
  fi
  port="$(cat "$folder/port")"
  echo "$prefix: simulated server \"Demo Hub\" listening on 127.0.0.1:$port with two devices"
}
