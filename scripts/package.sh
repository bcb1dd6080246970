#!/usr/bin/env bash
# Builds fellbrook_<version>_amd64.deb from the build tree FELLBROOK_BUILD_DIR (build/ unless
# set) into the folder given (the build tree unless given) and prints its path. The programs go
# to /usr/lib/fellbrook/, shared by every user; each user's root is made on their first start.
# Runtime dependencies come from the libraries the programs link (dpkg-shlibdeps), plus the ones
# they load at run time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FELLBROOK_BUILD_DIR:-build}
out=${1:-$build}
renderer="Fellbrook 3D Screensaver.exe"
screensaver="Fellbrook 3D Screensaver.scr"
assets=$build/generated/assets
for built in "bin/$renderer" "bin/$screensaver" bin/fellbrook-reg; do
  if [ ! -x "$build/$built" ]; then
    echo "package.sh: $build/$built is not built: run scripts/build.sh first" >&2
    exit 1
  fi
done
for made in Fellbrook.ico Background.bmp; do
  if [ ! -f "$assets/$made" ]; then
    echo "package.sh: $assets/$made is not built: run scripts/build.sh first" >&2
    exit 1
  fi
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
# The same tree gives the same package: file times are the commit's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Where dpkg-shlibdeps expects a package of a source tree.
stage=$work/src/debian/fellbrook
here=packaging/deb
lib=$stage/usr/lib/fellbrook
hacks=$stage/usr/libexec/xscreensaver
share=$stage/usr/share
doc=$share/doc/fellbrook
mkdir -p "$lib" "$hacks" "$stage/usr/bin" "$share/applications/screensavers" "$share/xscreensaver/config" \
  "$share/man/man1" "$share/man/man6" "$doc"

# Stripped as Debian ships programs; the debug information stays in the build tree.
for program in "$renderer" "$screensaver" fellbrook-reg; do
  install -m 755 "$build/bin/$program" "$lib/"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$program"
done
install -m 644 "$assets/Background.bmp" "$lib/"
install -m 755 "$here/fellbrook-start" "$lib/"
install -m 755 "$here/fellbrook-screensaver" "$hacks/"
install -m 755 "$here/fellbrook-renderer" "$stage/usr/bin/"
ln -s ../libexec/xscreensaver/fellbrook-screensaver "$stage/usr/bin/fellbrook-screensaver"
ln -s ../lib/fellbrook/fellbrook-reg "$stage/usr/bin/fellbrook-reg"

for entry in fellbrook-screensaver fellbrook-screensaver-settings fellbrook-wallpaper; do
  install -m 644 "$here/$entry.desktop" "$share/applications/"
done
# mate-screensaver's themes: entries of category Screensaver. This one has no main category, as
# the desktop's own themes have none, so that menus do not list it beside the entries above.
install -m 644 "$here/fellbrook-screensaver-theme.desktop" "$share/applications/screensavers/fellbrook-screensaver.desktop"
# XScreenSaver's settings find a description by the name of the program its line runs.
install -m 644 "$here/fellbrook-screensaver.xml" "$share/xscreensaver/config/"

# The hicolor sizes are the ones the icon file holds, its pictures as they are.
icotool -x -o "$work" "$assets/Fellbrook.ico"
for picture in "$work"/Fellbrook_*.png; do
  size=$(basename "$picture" .png | cut -d_ -f3 | cut -dx -f1)
  mkdir -p "$share/icons/hicolor/${size}x${size}/apps"
  install -m 644 "$picture" "$share/icons/hicolor/${size}x${size}/apps/fellbrook.png"
done

for page in fellbrook-reg.1 fellbrook-screensaver.6 fellbrook-renderer.6; do
  section=${page##*.}
  sed "s/@VERSION@/$version/" "$here/$page" | gzip -9n >"$share/man/man$section/$page.gz"
done
install -m 644 "$here/copyright" "$doc/"
{
  printf 'fellbrook (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Built from commit %s.\n\n' "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  printf ' -- Quillmere <support@quillmere.example>  %s\n' "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# dpkg-shlibdeps reads the package names from a source tree's control file.
printf 'Source: fellbrook\n\nPackage: fellbrook\nArchitecture: amd64\n' >"$work/src/debian/control"
linked=$(cd "$work/src" && dpkg-shlibdeps -O "-e$lib/$renderer" "-e$lib/$screensaver" "-e$lib/fellbrook-reg" |
  sed -n 's/^shlibs:Depends=//p')
# Loaded at run time, so no link names them: Mesa's EGL and its software driver, GStreamer's
# playback elements and Ogg Vorbis decoder.
depends="$linked, libegl-mesa0, libgl1-mesa-dri, gstreamer1.0-plugins-base"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
  "$here/control.in" >"$stage/DEBIAN/control"

mkdir -p "$out"
package=$(cd "$out" && pwd)/fellbrook_${version}_amd64.deb
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
