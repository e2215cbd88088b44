#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, Node and browser suites) through CTest,
# then the C++ suites again under the sanitizers (scripts/test-sanitizers.sh:
# build-asan, build-tsan). BV_SANITIZERS=0 skips those for a quick local run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" "$build"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")
if [ "${BV_SANITIZERS:-1}" != 0 ]; then "$root/scripts/test-sanitizers.sh"; fi
