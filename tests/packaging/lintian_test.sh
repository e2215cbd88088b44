#!/usr/bin/env bash
# lintian_test.sh LINTIAN DEB
# lintian finds no error, and none of its hardening tags nor a missing
# md5sums file, at any level (informational tags included).
set -euo pipefail
lintian=$1 deb=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$("$lintian" --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1) || { echo "$out" >&2; fail "lintian found errors"; }
if echo "$out" | grep -E ': (hardening-[a-z-]+|no-md5sums-control-file)\b' >&2; then
  fail "lintian reports missing hardening or md5sums"
fi
echo "lintian ok: $deb${out:+ (other tags: $(echo "$out" | wc -l))}"
