#!/usr/bin/env bash
# deb_install_test.sh DEB VERSION
# Installs the package with dpkg into a scratch root (its own dpkg database;
# dependencies are not installed there) and checks what it put in place.
set -euo pipefail
deb=$1 version=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/bv-deb-root.XXXXXX")
trap 'rm -rf "$root" "$root.md5sums"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brivane ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), want $version"
[ "$(field Architecture)" = amd64 ] || fail "architecture"
for dep in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libcurl4 libsecret-1-0; do
  field Depends | grep -q "\b$dep\b" || fail "Depends lacks $dep: $(field Depends)"
done
field Recommends | grep -q fonts-noto-cjk || fail "Recommends lacks a CJK font"
field Recommends | grep -q gnome-keyring || fail "Recommends lacks a Secret Service provider"
# The default update installer: pkexec apt-get, with the desktop's polkit agent.
field Depends | grep -Eq '(^|, )pkexec(,|$)' || fail "Depends lacks pkexec: $(field Depends)"
field Depends | grep -Eq '(^|, )apt(,|$)' || fail "Depends lacks apt: $(field Depends)"
# A light agent first: apt picks the first alternative when none is installed.
field Recommends | grep -Eq '(^|, )policykit-1-gnome \| polkit-1-auth-agent(,|$)' ||
  fail "Recommends does not name policykit-1-gnome before polkit-1-auth-agent: $(field Recommends)"
# Every file is listed with its checksum.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums > "$root.md5sums" || fail "no md5sums"
[ "$(wc -l < "$root.md5sums")" = "$(dpkg-deb -c "$deb" | grep -c '^-')" ] || fail "md5sums does not list every file"

# Installed with dpkg itself into the scratch root.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: > "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb" >/dev/null
dpkg --root="$root" -s brivane | grep -q '^Status: install ok installed' || fail "dpkg does not list it as installed"

mode() { stat -c %a "$root/$1"; }
[ -x "$root/usr/bin/brivane" ] && [ "$(mode usr/bin/brivane)" = 755 ] || fail "usr/bin/brivane missing or mode $(mode usr/bin/brivane)"
head -c 4 "$root/usr/bin/brivane" | grep -q ELF || fail "usr/bin/brivane is not a program"

# The update's install step as root: the program pkexec runs.
helper=usr/libexec/brivane/brivane-install-update
[ -x "$root/$helper" ] && [ "$(mode $helper)" = 755 ] || fail "$helper missing or mode $(mode $helper)"
{ "$root/$helper" 2>&1 || true; } | grep -q '^usage: brivane-install-update' || fail "$helper does not run"
(cd "$root" && md5sum --quiet -c "$root.md5sums") || fail "md5sums do not match the files"

app=usr/share/applications/com.brivane.desktop.desktop
[ "$(mode $app)" = 644 ] || fail "$app mode"
desktop-file-validate "$root/$app" || fail "desktop entry does not validate"
exec_cmd=$(sed -n 's/^Exec=//p' "$root/$app" | cut -d' ' -f1)
[ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not the installed program"
icon=$(sed -n 's/^Icon=//p' "$root/$app")
for size in 16 24 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size}px icon $icon"
  # PNG width and height: big-endian at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "${size}px icon is $dims"
done
meta="$root/usr/share/metainfo/com.brivane.desktop.metainfo.xml"
appstreamcli validate --no-net "$meta" >/dev/null || fail "metainfo does not validate"
grep -q "<release version=\"$version\"" "$meta" || fail "metainfo release is not $version"
grep -q "<launchable type=\"desktop-id\">com.brivane.desktop.desktop</launchable>" "$meta" || fail "metainfo launchable"
[ -f "$root/usr/share/doc/brivane/copyright" ] || fail "no copyright file"
# The man page: dated like the changelog, and names the files a user looks for.
man=$(zcat "$root/usr/share/man/man1/brivane.1.gz")
day=$(zcat "$root/usr/share/doc/brivane/changelog.gz" | sed -n 's/^ -- .*  //p' | xargs -I{} date -u -d {} +%F)
echo "$man" | grep -q "^\.TH BRIVANE 1 \"$day\" \"Brivane $version\"" || fail "man page header: $(echo "$man" | grep '^\.TH')"
for f in 'XDG_DATA_HOME/com.brivane.desktop/' 'XDG_CONFIG_HOME/autostart/com.brivane.desktop.desktop' \
  'XDG_CONFIG_HOME/com.brivane.desktop/wrap.key' 'pkexec'; do
  echo "$man" | grep -qF "$f" || fail "man page does not mention $f"
done

dpkg --root="$root" --force-not-root --log=/dev/null -r brivane >/dev/null
[ ! -e "$root/usr/bin/brivane" ] || fail "removal left the program"
echo "deb ok: $deb"
