#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian would: lintian (any
# error, warning or info tag fails, pedantic ones are shown), the manual page,
# the desktop entry and metainfo, and an unpacked package that holds each file
# where it belongs and finds every library it needs.
#   check-package.sh BUILD_FOLDER SOURCE_FOLDER PROJECT_VERSION
set -euo pipefail
build=$1
source=$2
project_version=$3

version=$(cd "$source" && dpkg-parsechangelog -S Version)
if [ "$version" != "$project_version" ]; then
  echo "debian/changelog is at $version, the project at $project_version"; exit 1
fi

log="$build/deb-build.log"
if ! deb=$("$source/tools/build-deb" "$build/deb" 2>"$log"); then
  tail -n 40 "$log"; exit 1
fi
# The hardening flags must not make the build warn.
if grep -E 'warning:' "$log"; then
  echo "the package build warns (full log: $log)"; exit 1
fi

groff -ww -z -man "$source/data/quorvane.1"

# Running as root, lintian warns about that on stderr; that is no tag.
tags=$(lintian -I --pedantic "$deb" 2>/dev/null || true)
[ -n "$tags" ] && echo "$tags"
if grep -E '^[EWI]: ' <<<"$tags" >/dev/null; then
  echo "lintian: tags above"; exit 1
fi
echo "lintian: no errors, warnings or info tags"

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
            usr/share/icons/hicolor/256x256/apps/quorvane.png \
            usr/share/man/man1/quorvane.1.gz \
            usr/share/doc/quorvane/copyright \
            usr/share/doc/quorvane/changelog.gz; do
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
echo "package $(basename "$deb"): 1 passed, 0 failed"
