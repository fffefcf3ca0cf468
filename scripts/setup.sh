#!/usr/bin/env bash
# Installs everything Korvane Recovery needs to build, run and test on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git xz-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev qt6-image-formats-plugins qt6-qpa-plugins
  fonts-liberation fonts-dejavu-core xdg-utils xvfb xauth xdotool
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk
  sleuthkit testdisk
  imagemagick libjpeg-turbo-progs sox ffmpeg gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 python3-xlwt
  zip bzip2
  faketime python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
