#!/usr/bin/env bash
# Installs the Debian 12 packages the program, its tests and benchmarks need,
# when any of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libzip-dev zlib1g-dev libssl-dev libdeflate-dev libsodium-dev libchm-dev fp-utils
  zip unzip p7zip-full pigz time libarchive-tools
  undbx python3
  clang libclang-rt-14-dev
  xvfb xauth openbox x11-utils
  g++-mingw-w64-x86-64
  fonts-liberation imagemagick
  openbox x11-utils fd-find
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
