#!/usr/bin/env bash
# Builds the program and runs it against the local development service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
# The program calls the service origin it was built with (BV_SERVICE_ORIGIN,
# http://127.0.0.1:8787 by default), so the service listens on that port.
port=8787
svc_pid=""
if [ -f "$root/devservice/index.js" ]; then
  node "$root/devservice" --port "$port" &
  svc_pid=$!
  trap '[ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null || true' EXIT
  sleep 0.5
fi
"$root/build/brivane" "$@"
