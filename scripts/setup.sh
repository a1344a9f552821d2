#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine: system packages, then the
# npm packages (vendor libraries served from the asset bundle, and the test tools).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev libbrotli-dev brotli
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libidn2-dev
  nodejs
  xvfb xauth dbus-x11 at-spi2-core
  xdotool x11-utils imagemagick
  chromium
  cups minisign qpdf poppler-utils openssl
  fonts-dejavu-core
  libzip-dev
  g++-mingw-w64-x86-64 wine wine64
)
APT_PACKAGES+=(${KESTROVA_EXTRA_APT_PACKAGES:-})

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
elif [ -f package.json ]; then
  npm install --no-audit --no-fund --loglevel=error
fi
