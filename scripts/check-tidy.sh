#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: bugprone-*, performance-*, the clang analyzer)
# over source files of src/ in the compile database of a build folder, in
# parallel, and fails on any finding. CTest runs it once per folder of src/
# (check_tidy_*), so that ctest -j spreads the folders over the cores.
#   scripts/check-tidy.sh [build-dir [folder...]]
# build-dir defaults to build; each folder (relative to src/, "." for src/
# itself) names the files directly in it; with none, every file of src/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: no compile database in $build (configure it first)" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
shift $(($# > 0 ? 1 : 0))
# Each layer's sources are compiled through its include root
# (cmake/include_roots.cmake), and the database names them there:
# build/include-roots/<layer>/core/sse/frames.cpp for src/core/sse/frames.cpp.
at="$build/include-roots/[a-z_]+"
files=("^$at/")
if [ $# -gt 0 ]; then
  files=()
  for folder in "$@"; do
    folder=${folder%/}
    if [ "$folder" = . ]; then files+=("^$at/[^/]+\$"); else files+=("^$at/$folder/[^/]+\$"); fi
  done
fi
# A pattern that names no file of the database (a folder without sources, a
# database from before the include roots) would pass with nothing checked.
for pattern in "${files[@]}"; do
  line="^ *\"file\": \"${pattern#^}"
  if [[ $line == *\$ ]]; then line="${line%\$}\""; fi
  if ! grep -qE "$line" "$build/compile_commands.json"; then
    echo "check-tidy: no file of $build/compile_commands.json matches $pattern (reconfigure the build?)" >&2
    exit 2
  fi
done
run-clang-tidy -quiet -p "$build" -j "${BV_TIDY_JOBS:-$(nproc)}" \
  -extra-arg=-include -extra-arg="$root/scripts/tidy/source_location.h" "${files[@]}"
