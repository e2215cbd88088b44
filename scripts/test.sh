#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, Node and browser suites) through CTest,
# then the C++ suites again under the sanitizers (scripts/test-sanitizers.sh:
# build-asan, build-tsan). BV_SANITIZERS=0 skips those for a quick local run.
#
# The sanitizer folders build while the main suite runs, at the lowest CPU
# priority: they take the cores the suite leaves idle (journeys waiting on the
# window or the service, the tail of the slowest tests) and yield to the suite
# everywhere else. Their runs come after the main suite, as before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" "$build"

sanitizers=${BV_SANITIZERS:-1}
san_pid=''
san_log="$root/build-sanitizers.log"
if [ "$sanitizers" != 0 ]; then
  # A process group of its own (set -m) to end it by, in the same session: a
  # new session (setsid) gets a scheduling group of its own where the kernel
  # groups by session (autogroup), and there nice no longer yields to the suite.
  set -m
  BV_SANITIZERS_BUILD_ONLY=1 nice -n 19 "$root/scripts/test-sanitizers.sh" </dev/null >"$san_log" 2>&1 &
  san_pid=$!
  set +m
  # A failed main suite ends the script; the builds end with it.
  trap '[ -z "$san_pid" ] || kill -- -"$san_pid" 2>/dev/null || true' EXIT
fi

(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")

if [ "$sanitizers" != 0 ]; then
  if ! wait "$san_pid"; then
    san_pid=''
    tail -n 60 "$san_log" >&2
    echo "test: the sanitizer builds failed (whole log: $san_log)" >&2
    exit 1
  fi
  san_pid=''
  "$root/scripts/test-sanitizers.sh"
fi
