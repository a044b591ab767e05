#!/usr/bin/env bash
# Builds the Debian package and checks it: the desktop entry and metainfo
# validate, and an unpacked package holds each file where it belongs.
set -euo pipefail
build=$1
source=$2
cd "$build"
cpack -G DEB >/dev/null
deb=$(ls -t quorvane_*_*.deb | head -n 1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/quorvane.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/io.github.quorvane.Quorvane.metainfo.xml" >/dev/null

for file in usr/bin/quorvane \
            usr/share/applications/quorvane.desktop \
            usr/share/metainfo/io.github.quorvane.Quorvane.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/quorvane.svg \
            usr/share/icons/hicolor/48x48/apps/quorvane.png \
            usr/share/icons/hicolor/256x256/apps/quorvane.png; do
  [ -s "$root/$file" ] || { echo "missing from the package: /$file"; exit 1; }
done
[ -x "$root/usr/bin/quorvane" ] || { echo "/usr/bin/quorvane is not executable"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
# Every library the program needs is found on this system.
if ldd "$root/usr/bin/quorvane" | grep -q "not found"; then
  ldd "$root/usr/bin/quorvane"; exit 1
fi
echo "package $deb: 1 passed, 0 failed"
