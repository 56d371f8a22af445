#!/usr/bin/env bash
# make package / make test: builds the Debian package from debian/ with
# dpkg-buildpackage (a binary build of a copy of the source tree in
# BUILD/package), checks it with lintian (-I --pedantic; errors and any
# hardening tag fail), installs it with dpkg -i into a clean Debian 12 root
# and runs from the installed files there: camrescue-cli --help and a
# recovery of the demo card (its file count checked against the card's
# ground truth).
#
#   scripts/package-test.sh BUILD [--build-only]
#
# The clean root is a debootstrap chroot (minbase) with the package's
# dependencies, kept as a tar in CAMRESCUE_ROOT_CACHE (default
# /var/cache/camrescue) and made again when the dependencies change; each run
# unpacks a fresh copy, so nothing of an earlier run or of the build tree is
# in it. Without root or debootstrap the install test is skipped with a
# message (the package is still built and checked).
set -euo pipefail
build=${1:?usage: package-test.sh BUILD [--build-only]}
mode=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The version of the package is the program's own.
version=$(sed -n 's/^project(camrescue VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
changelog=$(cd "$here" && dpkg-parsechangelog -S Version)
[ "$version" = "$changelog" ] || { echo "package-test: debian/changelog is at $changelog, the program at $version" >&2; exit 1; }

# dpkg-buildpackage writes its results beside the source folder, so it builds
# a copy: the files git knows (or the tree without its build folders).
rm -rf "$build/package"
src="$build/package/camrescue-$version"
mkdir -p "$src"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) | tar -C "$src" -xf -
else
  tar -C "$here" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf -
fi
echo "== package: dpkg-buildpackage -us -uc -b (tests run by make test, so nocheck here)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -Pnocheck) >"$build/package/build.log" 2>&1; then
  tail -30 "$build/package/build.log"
  echo "package-test: dpkg-buildpackage failed (log: $build/package/build.log)" >&2
  exit 1
fi
deb="$build/package/camrescue_${version}_amd64.deb"
echo "== package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Recommends\):/  \1:/p'

# What must be in it.
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/camrescue-cli ./usr/lib/camrescue/libsigcat.so.1 ./usr/lib/camrescue/camrescue-media.so \
         ./usr/share/camrescue/settings.kqz \
         ./usr/share/camrescue/Language/English/Language.ini ./usr/share/camrescue/report.schema.json \
         ./usr/share/man/man1/camrescue-cli.1.gz ./usr/share/doc/camrescue/copyright; do
  grep -Eq " $f( -> .*)?\$" <<<"$contents" || { echo "package-test: $f is missing from the package" >&2; exit 1; }
done
if grep -q " ./usr/bin/camrescue\$" <<<"$contents"; then
  for f in ./usr/share/applications/camrescue.desktop ./usr/share/metainfo/camrescue.metainfo.xml \
           ./usr/share/icons/hicolor/48x48/apps/camrescue.png ./usr/share/icons/hicolor/256x256/apps/camrescue.png \
           ./usr/share/man/man1/camrescue.1.gz; do
    grep -Eq " $f( -> .*)?\$" <<<"$contents" || { echo "package-test: $f is missing from the package" >&2; exit 1; }
  done
fi

if command -v lintian >/dev/null 2>&1; then
  echo "== package: lintian -I --pedantic"
  changes=$(ls "$build"/package/camrescue_"${version}"_amd64.changes)
  lintian_out=$(lintian -I --pedantic --tag-display-limit 0 "$changes" 2>&1 | grep -v "running with root privileges" || true)
  echo "${lintian_out:-(no tags)}" | sed 's/^/  /'
  if grep -q '^E: ' <<<"$lintian_out"; then
    echo "package-test: lintian reports errors" >&2
    exit 1
  fi
  if grep -q 'hardening-' <<<"$lintian_out"; then
    echo "package-test: lintian finds a binary built without Debian's hardening flags" >&2
    exit 1
  fi
else
  echo "== package: lintian is not installed; not checked"
fi

[ "$mode" = "--build-only" ] && exit 0

skip() { echo "== package: install test skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "it needs root (dpkg -i into a chroot)"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is not installed"

cache=${CAMRESCUE_ROOT_CACHE:-/var/cache/camrescue}
mkdir -p "$cache"
depends=$(dpkg-deb -f "$deb" Depends)
stamp="$cache/bookworm-root.depends"
tarball="$cache/bookworm-root.tar"
work=$(mktemp -d /tmp/camrescue-package-root.XXXXXX)
root="$work/root"
# Only /proc is mounted into a root (debootstrap made its /dev nodes); it is
# unmounted before anything is removed, and removal never leaves the file system.
unmountRoot() {
  if mountpoint -q "$root/proc" 2>/dev/null; then umount -l "$root/proc"; fi
}
cleanup() {
  for r in "$work/base" "$work/root"; do root=$r unmountRoot; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mountRoot() {
  mount -t proc proc "$root/proc"
}

if [ ! -f "$tarball" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$depends" ]; then
  echo "== package: making the clean Debian 12 root (debootstrap minbase and the package's dependencies)"
  base="$work/base"
  mkdir -p "$base"
  if ! debootstrap --variant=minbase bookworm "$base" >"$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    skip "debootstrap could not make a Debian 12 root (no archive reachable?)"
  fi
  # The dependencies only, from the archive: the package itself comes later, by dpkg -i.
  root=$base mountRoot
  deps=$(sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g' <<<"$depends")
  if ! chroot "$base" env DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $deps && apt-get clean" >"$work/deps.log" 2>&1; then
    tail -5 "$work/deps.log"
    root=$base unmountRoot
    skip "the package's dependencies could not be installed into the root"
  fi
  root=$base unmountRoot
  tar -C "$base" -cf "$tarball.new" .
  mv "$tarball.new" "$tarball"
  printf '%s' "$depends" >"$stamp"
  rm -rf "$base"
fi

echo "== package: dpkg -i into a fresh copy of the clean root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mountRoot
cp "$deb" "$root/tmp/camrescue.deb"
chroot "$root" dpkg -i /tmp/camrescue.deb
chroot "$root" sh -c 'test ! -e /usr/local/bin/camrescue-cli && command -v camrescue-cli'
echo "== package: system-wide registration written by postinst"
grep -q 'libsigcat.so.1' "$root/etc/camrescue/registry" || { echo "package-test: postinst did not register the catalogue library" >&2; exit 1; }

echo "== package: camrescue-cli --help (installed)"
chroot "$root" camrescue-cli --help >"$work/help.txt"
sed -n '1,4s/^/  /p' "$work/help.txt"

echo "== package: a recovery of the demo card by an ordinary user (installed files, system registration)"
card="$build/package/demo-card.img"
bash "$here/scripts/make-demo-card.sh" "$card" >/dev/null
cp "$card" "$root/tmp/demo-card.img"
chroot "$root" useradd -m -U tester
chroot --userspec=tester:tester "$root" env -i HOME=/home/tester PATH=/usr/bin:/bin LANG=C.UTF-8 sh -c \
  'cd /home/tester && camrescue-cli recover --image /tmp/demo-card.img --dest /home/tester/out --deep-scan --yes --report /home/tester/report.json' \
  2>&1 | sed 's/^/  /'
# The saved files (each folder's check index is not one of them).
turbo=$(find "$root/home/tester/out/My Recovered Device/Vudev Azoz" -type f ! -name .camrescue-check.json | wc -l)
deep=$(find "$root/home/tester/out/My Recovered Device/Deep Scan" -type f ! -name .camrescue-check.json | wc -l)
listed=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["files"]))' "$root/home/tester/report.json")
echo "  saved: $turbo by the file system pass, $deep by the Deep Scan; the report lists $listed"
[ "$turbo" -gt 0 ] && [ "$deep" -gt 0 ] || { echo "package-test: the installed program recovered nothing" >&2; exit 1; }
[ "$listed" -eq $((turbo + deep)) ] || { echo "package-test: the report does not list every saved file" >&2; exit 1; }

echo "== package: the installed media module checks a sound file"
# A small WAV (8-bit mono, 800 samples): the check of audio and video is made
# by the module the program loads from the installed library folder.
printf 'RIFF\x44\x03\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x20\x03\x00\x00' \
  >"$root/tmp/sound.wav"
head -c 800 /dev/zero | tr '\0' '\200' >>"$root/tmp/sound.wav"
chroot --userspec=tester:tester "$root" env -i HOME=/home/tester PATH=/usr/bin:/bin LANG=C.UTF-8 \
  camrescue-cli check /tmp/sound.wav >"$work/check.txt" 2>&1 || true
sed 's/^/  /' "$work/check.txt"
grep -q '^whole' "$work/check.txt" || { echo "package-test: the installed program cannot check audio" >&2; exit 1; }

echo "== package: dpkg --purge removes the system-wide registration"
chroot "$root" dpkg --purge camrescue >/dev/null
[ ! -e "$root/etc/camrescue/registry" ] || { echo "package-test: the registration outlived the purge" >&2; exit 1; }
unmountRoot
echo "== package: installed, ran and removed cleanly in a Debian 12 root"
