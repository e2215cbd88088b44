#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: bugprone-*, performance-*, the clang analyzer)
# over every source file of src/ in the compile database of a build folder, in
# parallel, and fails on any finding. CTest runs it as check_tidy.
#   scripts/check-tidy.sh [build-dir]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: no compile database in $build (configure it first)" >&2
  exit 2
fi
run-clang-tidy -quiet -p "$build" -j "${BV_TIDY_JOBS:-$(nproc)}" \
  -extra-arg=-include -extra-arg="$root/scripts/tidy/source_location.h" "^$root/src/"
