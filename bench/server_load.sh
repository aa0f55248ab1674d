#!/usr/bin/env bash
# The load test of trackfind-server over its SQLite backend, run by hand
# (not in CI): builds the release programs, makes the generated catalog of
# ALBUMS albums on first use (bench/local_catalog.h), and RUNS times
# starts a server on a loopback port the system picks, loads it with TOC
# finds and then text finds (bench/server_load.cpp) and stops it.
#
#   bench/server_load.sh [RUNS]        (default 3)
#
# Environment: ALBUMS (100000), CLIENTS (8 client processes), REQUESTS
# (2000 finds per client and kind), THREADS (the server's --threads, 8).
# The server's access log goes to a temporary file, as a served log would.
# To load another backend, run build/release/bench/server_load with its
# --service URL yourself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
albums=${ALBUMS:-100000}
clients=${CLIENTS:-8}
requests=${REQUESTS:-2000}
threads=${THREADS:-8}
"$root/scripts/build" release --target server_load trackfind-server >/dev/null
load="$root/build/release/bench/server_load"
server="$root/build/release/server/trackfind-server"
catalog=$("$load" --make-catalog "$albums")
work=$(mktemp -d)
pid=
stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
status=0
for run in $(seq "$runs"); do
  "$server" --catalog "$catalog" --port 0 --threads "$threads" >"$work/out" 2>"$work/access.log" &
  pid=$!
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "server_load.sh: trackfind-server did not start" >&2; cat "$work/access.log" >&2; exit 1; }
  echo "== run $run: $albums albums, server --threads $threads, $clients clients x $requests finds"
  for kind in toc text; do
    "$load" --service "http://127.0.0.1:$port" --catalog "$catalog" --kind "$kind" --clients "$clients" \
      --requests "$requests" --server-pid "$pid" || status=1
  done
  stop
done
exit $status
