#!/usr/bin/env bash
# Makes an armhf sysroot of Debian 12 development packages (packages.txt beside
# this script) without touching the host's package state: a private apt root (own
# status file, APT::Architecture armhf) resolves the closure of the packages,
# downloads it, and dpkg-deb -x unpacks each .deb into the sysroot. No maintainer
# script runs, so the few things they would do (alternatives links) are done here.
#
#   make-sysroot.sh [SYSROOT]
#     default SYSROOT: $ARMHF_CACHE/sysroot,
#     ARMHF_CACHE default: /var/cache/camera-intelligence/armhf (kept between runs)
#
# The sysroot is a cache: when the closure apt resolves today is the one it was
# made from (its .closure file), it is kept as it is. Downloaded packages stay in
# the apt root's archive folder, so a changed closure fetches only what is new.
# The package sources are the host's own (/etc/apt/sources.list[.d]); no host is
# named here. Needs apt-get and dpkg-deb (both on any Debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${ARMHF_CACHE:-/var/cache/camera-intelligence/armhf}
sysroot=${1:-$cache/sysroot}
aptroot=$cache/aptroot
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')

mkdir -p "$aptroot"/{etc/sources.list.d,etc/preferences.d,lists/partial,cache/archives/partial}
: >"$aptroot/status"
rm -f "$aptroot/etc/sources.list" "$aptroot"/etc/sources.list.d/*
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$aptroot/etc/sources.list"
[ -f "$aptroot/etc/sources.list" ] || : >"$aptroot/etc/sources.list"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$aptroot/etc/sources.list.d/"
done
cat >"$aptroot/apt.conf" <<CONF
#clear APT::Architectures;
APT::Architecture "armhf";
APT::Architectures { "armhf"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
APT::Sandbox::User "root";
Dir::State "$aptroot";
Dir::State::lists "$aptroot/lists/";
Dir::State::status "$aptroot/status";
Dir::Cache "$aptroot/cache";
Dir::Cache::archives "$aptroot/cache/archives/";
Dir::Etc::sourcelist "$aptroot/etc/sources.list";
Dir::Etc::sourceparts "$aptroot/etc/sources.list.d";
Dir::Etc::preferences "$aptroot/etc/preferences";
Dir::Etc::preferencesparts "$aptroot/etc/preferences.d";
#clear APT::Update::Post-Invoke-Success;
#clear APT::Update::Post-Invoke;
#clear Acquire::IndexTargets::deb::DEP-11;
#clear Acquire::IndexTargets::deb::DEP-11-icons;
#clear Acquire::IndexTargets::deb::DEP-11-icons-small;
#clear Acquire::IndexTargets::deb::DEP-11-icons-hidpi;
#clear Acquire::IndexTargets::deb::CNF;
CONF
apt=(apt-get -q -c "$aptroot/apt.conf")

"${apt[@]}" update >"$aptroot/update.log"

# The closure as apt would install it on an empty armhf system.
"${apt[@]}" -s install "${pkgs[@]}" >"$aptroot/closure.log"
awk '/^Inst /{ v=$3; gsub(/[()]/, "", v); print $2 "=" v }' "$aptroot/closure.log" | sort >"$aptroot/closure.txt"
if [ -f "$sysroot/.closure" ] && cmp -s "$sysroot/.closure" "$aptroot/closure.txt"; then
  echo "sysroot: $sysroot is up to date ($(wc -l <"$sysroot/.closure") packages)"
  exit 0
fi
echo "closure: $(wc -l <"$aptroot/closure.txt") packages"

# apt-get install --download-only keeps the archive folder as a cache and checks
# each package against the signed indexes.
"${apt[@]}" -y -d -o Debug::NoLocking=1 install "${pkgs[@]}" >"$aptroot/download.log"

rm -rf "$sysroot"
mkdir -p "$sysroot"
while IFS='=' read -r name version; do
  deb=$(ls "$aptroot"/cache/archives/"${name}"_"${version//:/%3a}"_*.deb)
  dpkg-deb -x "$deb" "$sysroot"
done <"$aptroot/closure.txt"

# Absolute symlinks would point into the host: make them relative to the sysroot.
find "$sysroot" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
done

# update-alternatives would make libblas.so.3 / liblapack.so.3 (and the .so
# development links) point at one implementation; take the first one shipped.
libdir=$sysroot/usr/lib/arm-linux-gnueabihf
for lib in libblas.so.3 liblapack.so.3 libblas.so liblapack.so; do
  [ -e "$libdir/$lib" ] && continue
  impl=$(cd "$libdir" && ls -d {openblas-pthread,blas,lapack,atlas}/"$lib" 2>/dev/null | head -1 || true)
  if [ -n "$impl" ]; then ln -sfn "$impl" "$libdir/$lib"; fi
done

# A few libraries live outside the multiarch folder (/usr/lib/libarmadillo.so.11
# and others), at the very paths where the host keeps its own x86-64 builds of
# them; where the sysroot is overlaid on the host (in-binfmt-ns.sh) the host's
# would win. The loader searches the multiarch folder first: link them in.
for f in "$sysroot"/usr/lib/*.so*; do
  [ -e "$f" ] || continue
  [ -e "$libdir/$(basename "$f")" ] || cp -a --link "$f" "$libdir/"
done

# What went in, exactly: the cache key, and the mark of a finished sysroot.
cp "$aptroot/closure.txt" "$sysroot/.closure"
echo "sysroot: $sysroot ($(du -sh "$sysroot" | cut -f1), $(wc -l <"$sysroot/.closure") packages)"
