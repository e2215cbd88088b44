#!/usr/bin/env bash
# reproducible_test.sh BUILD_DIR SOURCE_DIR DEB
# Builds the package of this source tree a second time, in a folder of its
# own configured like BUILD_DIR (only what the package needs: the program
# and its page), and compares the two packages byte for byte. The second
# folder is kept under BUILD_DIR so later runs build incrementally.
set -euo pipefail
build=$1 src=$2 deb=$3
other="$build/reproducible-check"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The settings fixed into the program, as the first build has them.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
args=()
for name in CMAKE_BUILD_TYPE CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS \
  BV_SERVICE_ORIGIN BV_UPDATE_ENDPOINT BV_UPDATE_PUBKEY BV_ENTROPY BV_INSTALLER_COMMAND; do
  args+=("-D$name=$(setting "$name")")
done
cmake -S "$src" -B "$other" -G Ninja "${args[@]}" >/dev/null
cmake --build "$other" -j 4 --target deb >"$other/build.log" 2>&1 || { tail -n 40 "$other/build.log" >&2; fail "the second build failed"; }
second="$other/$(basename "$deb")"
[ -f "$second" ] || fail "the second build made no $second"

if ! cmp -s "$deb" "$second"; then
  # Name what differs: the archive members, then the files inside.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/bv-repro.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  for n in 1 2; do
    f=$deb; [ $n = 1 ] || f=$second
    mkdir -p "$tmp/$n"
    (cd "$tmp/$n" && ar x "$f" && mkdir c d && tar -xf control.tar.* -C c && tar -xf data.tar.* -C d && tar -tvf data.tar.* > listing)
  done
  diff "$tmp/1/listing" "$tmp/2/listing" >&2 || true
  diff -r "$tmp/1/c" "$tmp/2/c" >&2 || true
  diff -rq "$tmp/1/d" "$tmp/2/d" >&2 || true
  fail "two builds of one commit gave different packages: $deb and $second"
fi
echo "reproducible: $(basename "$deb") ($(stat -c %s "$deb") bytes) is the same from $build and $other"
