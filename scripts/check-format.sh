#!/usr/bin/env bash
# Fails, naming each place, where the C++ of src/, tests/, bench/ or tools/
# differs from .clang-format (scripts/format.sh fixes it). Run by CTest as
# check_format when the build is configured with BV_CHECK_FORMAT=ON.
#   scripts/check-format.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' |
  xargs -0 -r -n 32 -P "$(nproc)" clang-format --dry-run -Werror --style=file
echo "check-format: clean"
