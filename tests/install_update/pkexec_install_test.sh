#!/usr/bin/env bash
# pkexec_install_test.sh INSTALL_STEP WORLD
# The default installer as the program runs it: "pkexec INSTALL_STEP
# --version V --signature FILE PACKAGE" for an unprivileged user (nobody),
# whom a polkit rule lets run programs as root without a password. polkitd
# answers pkexec on a private system bus, in a mount namespace of this test
# (the bus socket and the rules folder are mounted over the machine's).
# INSTALL_STEP is the test build of tools/install_update: its key file and
# its installer are WORLD/release.pub and WORLD/installer.sh, its work root
# WORLD/root. Needs root to build that world; skips (exit 77) where it
# cannot, saying why.
set -euo pipefail
step=$1 world=$(realpath -m "$2")
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; [ -f "$world/polkitd.log" ] && tail -n 20 "$world/polkitd.log" >&2; exit 1; }

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "needs root to start polkitd and a system bus of its own (run as $(id -un))"
  for tool in unshare mount setpriv dbus-daemon dbus-send minisign dpkg-deb /usr/lib/polkit-1/polkitd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -u /usr/bin/pkexec ] || skip "pkexec is not installed setuid root"
  id nobody >/dev/null 2>&1 || skip "no user nobody"
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
  rm -rf "$world"
  mkdir -p "$world/root" "$world/rules" "$world/run"
  # The user's side must be reachable by nobody.
  user=$(mktemp -d /tmp/bv-pkexec-user.XXXXXX)
  trap 'rm -rf "$user"' EXIT
  chmod 0755 "$user"
  rc=0
  unshare --mount --propagation private bash "$0" --inside "$step" "$world" "$user" || rc=$?
  exit $rc
fi
step=$2 world=$3 user=$4

cat > "$world/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_type="*"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
  </policy>
</busconfig>
CONF
cat > "$world/rules/10-brivane-test.rules" <<'RULES'
polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "nobody") return polkit.Result.YES;
});
RULES
mkdir -p /run/dbus /etc/polkit-1/rules.d
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount --bind "$world/rules" /etc/polkit-1/rules.d
dbus-daemon --config-file="$world/bus.conf" --nofork >/dev/null 2>"$world/dbus.log" &
bus=$!
trap 'kill $bus ${polkitd:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug >"$world/polkitd.log" 2>&1 &
polkitd=$!
up() {
  timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 300); do up && break; sleep 0.1; done
up || fail "polkitd did not come up on the private system bus"

# The release: a package signed with the test key, staged by the user as the
# program stages it (a private folder, private files).
minisign -G -W -f -p "$world/release.pub" -s "$world/release.key" >/dev/null
pkg() {
  local dir=$world/pkg-$1
  mkdir -p "$dir/DEBIAN" "$dir/usr/share/brivane"
  printf 'Package: brivane\nVersion: 0.2.0~rc1\nArchitecture: amd64\nMaintainer: T <t@example.invalid>\nDescription: t\n' \
    > "$dir/DEBIAN/control"
  echo "$1" > "$dir/usr/share/brivane/which"
  dpkg-deb --root-owner-group -Znone -b "$dir" "$world/$1.deb" >/dev/null
}
pkg genuine
pkg hostile
minisign -S -s "$world/release.key" -m "$world/genuine.deb" -x "$world/genuine.deb.minisig" \
  -t "timestamp:0	file:brivane.deb	version:0.2.0-rc1" >/dev/null
stage() {
  rm -rf "$user/staging"
  mkdir -m 0700 "$user/staging"
  cp "$world/genuine.deb" "$user/staging/Brivane-0.2.0-rc1-installer.deb"
  cp "$world/genuine.deb.minisig" "$user/staging/Brivane-0.2.0-rc1-installer.deb.minisig"
  chmod 0600 "$user/staging"/*
  chown -R nobody "$user/staging"
}
staged=$user/staging/Brivane-0.2.0-rc1-installer.deb
# The recording installer: swaps the user's package first when asked to,
# then keeps what it was given, with its owner and modes.
installer() {
  printf '#!/bin/sh\n%s\nfor f; do :; done\ncp "$f" %s/installed.deb\n{ echo "$*"; stat -c "%%a %%U" "$f" "$(dirname "$f")"; } > %s/installed.log\n' \
    "$1" "$world" "$world" > "$world/installer.sh"
  chmod 0755 "$world/installer.sh"
  rm -f "$world/installed.deb" "$world/installed.log"
}
run_step() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    pkexec "$step" --version 0.2.0-rc1 --signature "$staged.minisig" "$staged" >"$world/out" 2>&1
}
which_installed() { dpkg-deb --fsys-tarfile "$world/installed.deb" | tar -xO ./usr/share/brivane/which; }

# 1. The user's package swapped while the install runs: root installs the copy it verified.
stage
installer "cp $world/hostile.deb $staged"
run_step || fail "the install step failed: $(cat "$world/out")"
[ "$(which_installed)" = genuine ] || fail "root installed the swapped package"
cmp -s "$staged" "$world/hostile.deb" || fail "the swap did not happen"
read -r args < "$world/installed.log"
case $args in "install -y $world/root/brivane-install-"??????"/brivane.deb") ;; *) fail "installer arguments: $args" ;; esac
[ "$(sed -n 2,3p "$world/installed.log" | tr '\n' ' ')" = "644 root 755 root " ] ||
  fail "the copy is not root's alone: $(sed -n 2,3p "$world/installed.log")"
[ -z "$(ls -A "$world/root")" ] || fail "the install folder was left: $(ls "$world/root")"

# 2. Swapped before the install step starts: refused, nothing installed.
stage
cp "$world/hostile.deb" "$staged"
installer ""
if run_step; then fail "the install step accepted a swapped package"; fi
grep -qF "签名校验失败: The signature verification failed" "$world/out" || fail "refusal: $(cat "$world/out")"
[ ! -e "$world/installed.deb" ] || fail "the installer ran for a swapped package"

# 3. Files that are not the calling user's are not read.
stage
chown root "$staged"
if run_step; then fail "the install step read another user's file"; fi
grep -qF "not a file of the calling user" "$world/out" || fail "refusal: $(cat "$world/out")"
echo "pkexec install ok: pkexec ran the install step for nobody; the verified copy was installed"
