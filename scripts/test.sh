#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, Node and browser suites) through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
