#!/bin/sh
# run_world.sh COMMAND [ARGS...]
# Runs the real-window journeys in a network namespace of their own where the
# kernel allows one, so the development service can take the program's fixed
# port 8787 without meeting anyone else's; otherwise on the shared loopback
# (CTest then serialises the suites on that port).
#
# A journey file that fails because the page's web process crashed (the
# program logs "web process terminated"; on these machines that is Mesa's
# software GL faulting in WebKit's compositor thread under load, which ends
# the WebDriver session with it) runs once more. Any other failure, and a
# second crash, fail as they are.
set -eu
if [ -z "${BV_WORLD_NETNS:-}" ] && unshare --user --map-root-user --net sh -c 'ip link set lo up' 2>/dev/null; then
  export BV_WORLD_NETNS=1
  # shellcheck disable=SC2016
  exec unshare --user --map-root-user --net sh -c 'ip link set lo up && exec sh "$0" "$@"' "$0" "$@"
fi

out=$(mktemp)
status_file=$(mktemp)
trap 'rm -f "$out" "$status_file"' EXIT
# The output goes through as it comes (CTest keeps it if the run hangs) and
# is kept to look for the crash.
{ rc=0; "$@" 2>&1 || rc=$?; echo "$rc" >"$status_file"; } | tee "$out"
rc=$(cat "$status_file")
if [ "$rc" -ne 0 ] && grep -q 'web process terminated' "$out"; then
  echo "# the page's web process crashed (above): running this journey file once more"
  "$@"
  exit
fi
exit "$rc"
