#!/usr/bin/env bash
# Builds the Debian package of the program.
#   scripts/package-deb.sh PROGRAM INSTALL_HELPER VERSION OUT.deb
# PROGRAM is the built program (build/brivane), INSTALL_HELPER the update's
# install step as root (build/brivane-install-update, installed under
# /usr/libexec/brivane); the desktop entry, the AppStream metainfo, the icons
# and the copyright come from the source tree. The entry and the metainfo
# are validated first; the dependencies are computed from the programs'
# libraries (dpkg-shlibdeps), plus what the default update installer runs
# (pkexec with the install step, which runs apt-get), and a light polkit
# agent is recommended first for desktops that have none. DEBIAN/md5sums
# lists every file.
# Reproducible: SOURCE_DATE_EPOCH (default: the time of the source tree's
# last commit) dates the changelog, the metainfo release, the man page and
# every file of the package, so two builds of one commit give the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1 helper=$2 version=$3 out=$4
name=brivane
id=com.brivane.desktop
maintainer="Brivane <support@brivane.com>"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch
day=$(date -u -d "@$epoch" +%F)

work=$(mktemp -d "$(dirname "$out")/deb-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
pkg=$work/root
umask 022

desktop-file-validate "$root/packaging/$id.desktop"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$day/" \
  "$root/packaging/$id.metainfo.xml.in" > "$work/$id.metainfo.xml"
appstreamcli validate --no-net --pedantic "$work/$id.metainfo.xml" >/dev/null

install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/libexec/$name" "$pkg/usr/share/applications" "$pkg/usr/share/metainfo" \
  "$pkg/usr/share/doc/$name" "$pkg/usr/share/lintian/overrides"
install -m 0755 "$program" "$pkg/usr/bin/$name"
install -m 0755 "$helper" "$pkg/usr/libexec/$name/$name-install-update"
for bin in "$pkg/usr/bin/$name" "$pkg/usr/libexec/$name/$name-install-update"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$bin"
done
install -m 0644 "$root/packaging/$id.desktop" "$pkg/usr/share/applications/$id.desktop"
install -m 0644 "$work/$id.metainfo.xml" "$pkg/usr/share/metainfo/$id.metainfo.xml"
for png in "$root"/icons/hicolor/*x*.png; do
  size=$(basename "$png" .png)
  install -D -m 0644 "$png" "$pkg/usr/share/icons/hicolor/$size/apps/$id.png"
done
install -m 0644 "$root/packaging/copyright" "$pkg/usr/share/doc/$name/copyright"
install -d "$pkg/usr/share/man/man1"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$day/" "$root/packaging/$name.1" | gzip -9n > "$pkg/usr/share/man/man1/$name.1.gz"
chmod 0644 "$pkg/usr/share/man/man1/$name.1.gz"
install -m 0644 "$root/packaging/lintian-overrides" "$pkg/usr/share/lintian/overrides/$name"
printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$name" "$version" "$version" "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")" |
  gzip -9n > "$pkg/usr/share/doc/$name/changelog.gz"
chmod 0644 "$pkg/usr/share/doc/$name/changelog.gz"

# dpkg-shlibdeps reads the package list of a source tree: give it a minimal one.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e "root/usr/bin/$name" -e "root/usr/libexec/$name/$name-install-update" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package-deb: no dependencies found for $program" >&2; exit 1; }

cat > "$pkg/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
Depends: $depends, pkexec, apt
Recommends: fonts-noto-cjk | fonts-wqy-microhei, gnome-keyring | kwalletmanager | keepassxc, policykit-1-gnome | polkit-1-auth-agent
Section: net
Priority: optional
Homepage: https://brivane.com
Description: Desktop client of the Brivane chat service
 Conversations with agents and people, rooms, approvals and contacts, with a
 local encrypted message archive, desktop notifications, a tray icon and
 signed self-updates.
CONTROL

(cd "$pkg" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/md5sums"

# Every file dated by the epoch; dpkg-deb dates the archive members by it too.
find "$pkg" -exec touch --no-dereference --date="@$epoch" {} +
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$out" >/dev/null
echo "package-deb: $out"
