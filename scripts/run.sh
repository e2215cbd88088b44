#!/usr/bin/env bash
# Builds the program and runs it against the local development service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
port=${BV_DEV_PORT:-8787}
svc_pid=""
if [ -f "$root/devservice/index.js" ]; then
  node "$root/devservice" --port "$port" &
  svc_pid=$!
  trap '[ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null || true' EXIT
  sleep 0.5
fi
"$root/build/brivane" "$@"
