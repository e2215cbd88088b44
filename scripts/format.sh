#!/usr/bin/env bash
# Applies .clang-format to the C++ of src/, tests/, bench/ and tools/ in place.
#   scripts/format.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' |
  xargs -0 -r -n 32 -P "$(nproc)" clang-format -i --style=file
