#!/bin/sh
# run_world.sh COMMAND [ARGS...]
# Runs the real-window journeys in a network namespace of their own where the
# kernel allows one, so the development service can take the program's fixed
# port 8787 without meeting anyone else's; otherwise on the shared loopback
# (CTest then serialises the suites on that port).
set -eu
if unshare --user --map-root-user --net sh -c 'ip link set lo up' 2>/dev/null; then
  # shellcheck disable=SC2016
  exec unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
