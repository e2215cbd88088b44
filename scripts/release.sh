#!/usr/bin/env bash
# Makes a release: builds the Debian package, checks that it is a package of
# brivane for amd64 (or all) at the version announced, signs it with
# minisign, checks the signature with the program's own verification
# (brivane-verify-update) and writes the manifest that the program's update
# check reads.
#
#   scripts/release.sh --key SECRET.key --pubkey PUBLIC.pub --base-url URL --out DIR
#                      [--notes TEXT] [--build-dir DIR] [--package FILE --version V]
#                      [-- CMAKE_ARGS...]
#
# The build (default build-release/) is configured with the public key as
# the program's update key, so the released program accepts the next release
# signed with the same key; CMAKE_ARGS are passed on (for example
# -DBV_SERVICE_ORIGIN=https://... -DBV_UPDATE_ENDPOINT=https://.../latest.json).
# --package and --version sign an existing package instead of building one.
# A pre-release version is announced as such (0.1.106-rc1) and carried by the
# package as its Debian form (0.1.106~rc1), which apt orders before the
# release; a version without that form is refused.
# minisign asks for the key's password unless the key has none (minisign -G -W).
#
# DIR receives the package, its .minisig and latest.json, whose package url
# is URL/<package file name>. Publish the three files under URL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

key='' pubkey='' base_url='' out='' notes='' build="$root/build-release" package='' version=''
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift 2 ;;
    --pubkey) pubkey=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ -n "$key" ] && [ -n "$pubkey" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage
[ -z "$package" ] || [ -n "$version" ] || { echo "release: --package needs --version" >&2; exit 2; }

verify_tool="$build/brivane-verify-update"
if [ -z "$package" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBV_UPDATE_PUBKEY="$(base64 -w0 "$pubkey")" "$@" >/dev/null
  cmake --build "$build" --target deb brivane-verify-update
  version=$(sed -n 's/^project(brivane VERSION \([^ ]*\).*/\1/p' "$root/CMakeLists.txt")
  package="$build/brivane_${version}_amd64.deb"
elif [ ! -x "$verify_tool" ]; then
  cmake --build "$build" --target brivane-verify-update
fi
[ -f "$package" ] || { echo "release: no package $package" >&2; exit 1; }
deb_version=$("$verify_tool" --debian-version "$version" 2>&1) ||
  { echo "release: version '$version' has no Debian package version: $deb_version" >&2; exit 1; }
# The program installs only a package of its own name, architecture and
# exactly the announced version: refuse to sign anything else.
field() { dpkg-deb --show --showformat="\${$1}" "$package" 2>/dev/null; }
dpkg-deb --info "$package" >/dev/null 2>&1 || { echo "release: $package is not a Debian package" >&2; exit 1; }
[ "$(field Package)" = brivane ] || { echo "release: $package is package '$(field Package)', not 'brivane'" >&2; exit 1; }
case $(field Architecture) in amd64 | all) ;;
  *) echo "release: $package is built for '$(field Architecture)', not amd64 or all" >&2; exit 1 ;;
esac
[ "$(field Version)" = "$deb_version" ] || {
  echo "release: $package has version '$(field Version)', not the announced '$version'" \
    "$([ "$deb_version" = "$version" ] || echo "(as a package: '$deb_version')")" >&2
  exit 1
}

mkdir -p "$out"
name=$(basename "$package")
[ "$(realpath "$package")" = "$(realpath -m "$out/$name")" ] || cp "$package" "$out/$name"
trusted="timestamp:$(date +%s)	file:$name	version:$version"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "$trusted"
"$verify_tool" --pubkey "$pubkey" --signature "$out/$name.minisig" --version "$version" "$out/$name"

signature=$(base64 -w0 "$out/$name.minisig")
jq -n --arg version "$version" --arg notes "$notes" --arg date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  --arg url "$base_url/$name" --arg sig "$signature" \
  '{version: $version, notes: $notes, pub_date: $date,
    platforms: {"linux-x86_64-deb": {url: $url, signature: $sig}, "linux-x86_64": {url: $url, signature: $sig}}}' \
  > "$out/latest.json"
echo "release: $version in $out (package url $base_url/$name)"
