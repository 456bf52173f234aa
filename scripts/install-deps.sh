#!/usr/bin/env bash
# Installs what building, running and testing the client needs on Debian 12.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ pkg-config python3 clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libx11-xcb-dev libxcb1-dev libxfixes-dev libxrandr-dev libxres-dev
  libcurl4-openssl-dev libsodium-dev libidn2-dev libbrotli-dev brotli nlohmann-json3-dev
  libnotify-dev libpng-dev libzip-dev minisign
  # the Debian package and its test (scripts/test-deb.sh)
  dpkg-dev lintian desktop-file-utils xdg-utils
  # tests and the sandbox
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb openbox xcompmgr trayer xdotool
  x11-utils x11-xkb-utils dbus dbus-x11 imagemagick openssl iproute2 util-linux curl
  libglib2.0-bin fontconfig ca-certificates libgl1-mesa-dri
  # the sanitizer and fuzz builds
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
