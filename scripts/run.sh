#!/usr/bin/env bash
# Runs the broker and both example links, each in its own folder under run/, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=$PWD/build/release/bin

prepare() {
  echo "Preparing run/ with a self-signed certificate."
  mkdir -p run/broker/logs run/responder run/requester
  cp examples/responder/dslink.json run/responder
  cp examples/requester/dslink.json run/requester
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout run/broker/key.pem -out run/broker/server.pem 2>/dev/null)
  echo '{ "offline": true }' >run/broker/manager.json
  cat >run/broker/broker.json <<'JSON'
{
    "http": { "enabled": true, "port": 8080, "protocol": "ipv4" },
    "https": { "enabled": true, "port": 8463, "protocol": "ipv4" },
    "allowAllLinks": false
}
JSON
}

# Starts a program in a folder of run/.
start() {
  (cd "run/$1" && exec "$programs/$2" "${@:3}") &
}

# Starts the broker and waits until it listens; fails if it ends first.
start_broker() {
  # It logs to the file that its get_server_log action reads.
  local log=run/broker/logs/broker.log first_line broker
  touch $log
  first_line=+$(($(wc -l <$log) + 1))
  start broker corvel --log_file logs/broker.log
  broker=$!
  tail -n $first_line -f --pid $broker $log &
  until [[ $(tail -n $first_line $log) == *'Started listening'* ]]; do
    kill -0 $broker 2>/dev/null || { wait; return 1; }
    sleep 0.1
  done
}

stop() {
  trap - EXIT
  trap '' INT TERM
  kill $(jobs -p) 2>/dev/null || true
  wait
}

[[ -f run/broker/broker.json ]] || prepare
trap stop EXIT
trap 'exit 0' INT TERM

start_broker || { echo "The broker did not start: run/broker/logs/broker.log says why." >&2; exit 1; }
echo "The broker listens on http://localhost:8080 and https://localhost:8463. Ctrl-C stops all three programs."
start responder example_responder --broker http://localhost:8080/conn
start requester example_requester --broker https://localhost:8463/conn
wait -n
