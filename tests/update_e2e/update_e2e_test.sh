#!/usr/bin/env bash
# update_e2e_test.sh HOST BUILD_DIR SOURCE_DIR VERSION NODE
# A newer release (the built package with its version raised) is made by
# scripts/release.sh with a test key and served by the development service;
# the program, whose test build takes that key and endpoint, finds it in its
# scheduled check, installs it through a recording installer, reports it
# ready, restarts into itself with the same arguments and runs again.
set -euo pipefail
host=$1 build=$2 src=$3 version=$4 node=$5
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bv-update-e2e.XXXXXX")
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in host.out host.err devservice.out installs.log; do
    [ -f "$tmp/$f" ] && { echo "--- $f" >&2; tail -n 60 "$tmp/$f" >&2; }
  done
  exit 1
}
# Waits for a condition; the bound (2 minutes) only ends a hang.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 1200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
events() { sed -n 's/^event update_state //p' "$tmp/host.out"; }
# True when the jq filter holds over the list of update_state payloads so far.
events_hold() { events | jq -e -s "$1" >/dev/null; }
runs_are() { [ "$(grep -c '^started --minimized --e2e-run$' "$tmp/host.out" || true)" = "$1" ]; }
has_line() { grep -qF -- "$2" "$tmp/$1"; }

# The release: the package of this build as version VERSION+1, signed.
next=$(echo "$version" | awk -F. '{print $1"."$2"."$3+1}')
minisign -G -W -p "$tmp/test.pub" -s "$tmp/test.key" >/dev/null
dpkg-deb -R "$build/brivane_${version}_amd64.deb" "$tmp/pkg"
sed -i "s/^Version: .*/Version: $next/" "$tmp/pkg/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -b "$tmp/pkg" "$tmp/brivane_${next}_amd64.deb" >/dev/null
"$src/scripts/release.sh" --key "$tmp/test.key" --pubkey "$tmp/test.pub" --base-url https://releases.invalid/brivane \
  --out "$tmp/release" --package "$tmp/brivane_${next}_amd64.deb" --version "$next" --notes "修复若干问题" \
  --build-dir "$build" >/dev/null
size=$(stat -c %s "$tmp/release/brivane_${next}_amd64.deb")
# release.sh signs only a Debian package of brivane, for amd64 or all, at
# exactly the version it announces.
refused() {
  local pkg=$1 ver=$2 text=$3
  if "$src/scripts/release.sh" --key "$tmp/test.key" --pubkey "$tmp/test.pub" --base-url https://releases.invalid/b \
    --out "$tmp/refused" --package "$pkg" --version "$ver" --build-dir "$build" >/dev/null 2>"$tmp/refused.err"; then
    fail "release.sh signed $pkg as $ver"
  fi
  grep -qF -- "$text" "$tmp/refused.err" || fail "release.sh said: $(cat "$tmp/refused.err")"
  [ ! -e "$tmp/refused" ] || fail "release.sh wrote files for a refused package"
}
refused "$tmp/brivane_${next}_amd64.deb" "$version" "has version '$next', not the announced '$version'"
# A pre-release is carried as its Debian form; one without that form is refused.
refused "$tmp/brivane_${next}_amd64.deb" "$next-rc1" "has version '$next', not the announced '$next-rc1' (as a package: '$next~rc1')"
refused "$tmp/brivane_${next}_amd64.deb" "$next-rc-1" "version '$next-rc-1' has no Debian package version"
printf 'not a package\n' > "$tmp/junk.deb"
refused "$tmp/junk.deb" "$next" "is not a Debian package"
sed -i "s/^Architecture: .*/Architecture: arm64/" "$tmp/pkg/DEBIAN/control"
dpkg-deb --root-owner-group -Znone -b "$tmp/pkg" "$tmp/arm64.deb" >/dev/null
refused "$tmp/arm64.deb" "$next" "is built for 'arm64', not amd64 or all"
# The release's own check refuses a changed package and a wrong version.
cp "$tmp/release/brivane_${next}_amd64.deb" "$tmp/changed.deb"
printf 'x' >> "$tmp/changed.deb"
verify() { "$build/brivane-verify-update" --pubkey "$tmp/test.pub" --signature "$tmp/release/brivane_${next}_amd64.deb.minisig" "$@"; }
out=$(verify --version "$next" "$tmp/changed.deb") && fail "a changed package verified"
[ "$out" = "FAILED: 签名校验失败: The signature verification failed" ] || fail "verify tool said: $out"
out=$(verify --version "$version" "$tmp/release/brivane_${next}_amd64.deb") && fail "a package verified for another version"
case $out in "FAILED: 签名校验失败: The update was signed for version $next but"*) ;; *) fail "verify tool said: $out" ;; esac

"$node" "$src/devservice" --port 0 --release-dir "$tmp/release" >"$tmp/devservice.out" 2>&1 &
pids+=($!)
wait_for "the development service" has_line devservice.out "listening on"
origin=$(sed -n 's/^devservice listening on //p' "$tmp/devservice.out")

# The installer command of the test build: records what it is given.
cat >"$tmp/record.sh" <<RECORD
for f; do :; done
{ echo "args \$*"; echo "path \$f"; echo "modes \$(stat -c %a "\$f") \$(stat -c %a "\$(dirname "\$f")")";
  echo "version \$(dpkg-deb -f "\$f" Version)"; } >> "$tmp/installs.log"
RECORD
mkdir -p "$tmp/staging" "$tmp/data"
mkfifo "$tmp/in"
BV_TEST_DATA_DIR="$tmp/data" BV_TEST_UPDATE_ENDPOINT="$origin/updates/latest.json" \
  BV_TEST_UPDATE_PUBKEY="$(base64 -w0 "$tmp/test.pub")" BV_TEST_UPDATE_INSTALLER="sh $tmp/record.sh" \
  BV_TEST_UPDATE_FIRST_CHECK_MS=100 TMPDIR="$tmp/staging" NO_COLOR=1 \
  "$host" --minimized --e2e-run <"$tmp/in" >"$tmp/host.out" 2>"$tmp/host.err" &
host_pid=$!
pids+=($host_pid)
exec 3>"$tmp/in"
wait_for "the program to start" runs_are 1

# The scheduled check finds the release.
wait_for "the scheduled check" events_hold \
  "any(.[]; .stage == \"available\" and .version == \"$next\" and .notes == \"修复若干问题\" and .manual == false)"
events_hold '.[0] == {"stage":"checking","message":"后台检查更新…","manual":false}' || fail "first event: $(events | head -1)"

# Install: download with progress, the staged package to the installer, ready.
echo 'update_install {"restart":false}' >&3
wait_for "the install answer" has_line host.out "reply update_install ok null"
events_hold "any(.[]; . == {\"stage\":\"downloading\",\"version\":\"$next\",\"message\":\"开始下载更新…\",\"downloaded\":0,\"manual\":true})" ||
  fail "no downloading event"
events_hold "[.[] | select(.stage == \"progress\")] | length > 0 and all(.total == $size and .version == \"$next\") and (last.downloaded == $size)" ||
  fail "progress events: $(events | grep progress | tail -3)"
events_hold "last == {\"stage\":\"ready\",\"version\":\"$next\",\"message\":\"更新已就绪，重启后生效\",\"downloaded\":$size,\"manual\":true}" ||
  fail "ready event: $(events | tail -1)"
grep -Eq "^path $tmp/staging/Brivane-$next-updater-[A-Za-z0-9]{6}/Brivane-$next-installer\.deb$" "$tmp/installs.log" ||
  fail "staged path: $(head -1 "$tmp/installs.log")"
has_line installs.log "modes 600 700" || fail "staged modes: $(sed -n 2p "$tmp/installs.log")"
has_line installs.log "version $next" || fail "the installer did not get the release package"
! ls -d "$tmp/staging"/Brivane-*-updater-* >/dev/null 2>&1 || fail "the staging folder was left: $(ls "$tmp/staging")"

# A check before the restart reports the installed version ready.
echo 'update_check {"manual":true}' >&3
wait_for "the check answer" has_line host.out "reply update_check ok null"
events_hold "last == {\"stage\":\"ready\",\"version\":\"$next\",\"message\":\"更新已就绪，重启后生效\",\"manual\":true}" ||
  fail "check after install: $(events | tail -1)"

# Restart: the graceful shutdown, then the program again with the same arguments.
echo 'update_install {"restart":true}' >&3
wait_for "the restarted program" runs_are 2
has_line host.out "restarting" || fail "no restart"
has_line host.err "db flushed on shutdown" || fail "the shutdown did not run before the restart"
events_hold "any(.[]; . == {\"stage\":\"ready\",\"version\":\"$next\",\"message\":\"更新已就绪，即将重启\",\"manual\":true})" ||
  fail "no ready-to-restart event"

# The new run checks again on its schedule and answers (this test's
# installer installed nothing, so the release is still newer than the
# running version).
wait_for "the new run's scheduled check" events_hold \
  "[.[] | select(.stage == \"available\" and .manual == false)] | length == 2"
before=$(events | wc -l)
echo 'update_check {"manual":true}' >&3
wait_for "a check in the new run" events_hold \
  "(.[$before:] | any(.stage == \"available\" and .version == \"$next\" and .manual == true))"

echo quit >&3
wait_for "the program to end" sh -c "! kill -0 $host_pid 2>/dev/null"
# No toolkit fault on the way, before or after the restart.
! grep -E '\b(Gtk|Gdk|GLib|GLib-GIO)-(CRITICAL|WARNING)\b' "$tmp/host.err" || fail "toolkit faults in the program's output"
echo "update e2e ok: $version -> $next"
