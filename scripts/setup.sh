#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine and builds it.
# Idempotent: packages already present are skipped and the build is incremental.
# BV_JOBS sets the build's parallel jobs (default: every core).
#   scripts/setup.sh [build-dir]        (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm trees: install only when the lock file changed since the last install.
npm_tree() {
  local dir=$1 stamp="$1/node_modules/.bv-lock-stamp"
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in ${dir#$root/}"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_tree "$root/deps"
npm_tree "$root/web"
npm_tree "$root/devservice"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BV_BUILD_TYPE:-RelWithDebInfo}" -DBV_WERROR=ON -DBV_CHECK_TIDY=ON -DBV_CHECK_FORMAT=ON ${BV_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${BV_JOBS:-$(nproc)}"
