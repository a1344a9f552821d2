#!/usr/bin/env bash
# Installs what is missing on a fresh Debian machine: system packages, then the npm packages.
#
#   ./scripts/setup.sh            everything: the program's needs and the test tools
#   ./scripts/setup.sh --program  only what building and running the program needs
#
# The npm packages are installed again only when package-lock.json (or package.json) changed
# since the last install, or when the test tools are wanted and only the program's were there.
set -euo pipefail
cd "$(dirname "$0")/.."

want=all
case "${1:-}" in
  "") ;;
  --program) want=program ;;
  *) echo "uso: $0 [--program]" >&2; exit 2 ;;
esac

# Building and running the program; nodejs brings npm, which fetches the vendor libraries the
# program bundles and the bundler that makes each page's module scripts one script.
PROGRAM_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev libbrotli-dev
  nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libcups2-dev
  libidn2-dev libzip-dev
  nodejs
  fonts-dejavu-core
)
# The tests: unit test libraries, the virtual display and its tools, Chromium, a private CUPS
# server, signing and PDF tools, and the cross compiler and wine for the Windows spooler.
TEST_APT_PACKAGES=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  brotli
  xvfb xauth dbus-x11 at-spi2-core
  xdotool x11-utils imagemagick libxtst-dev libxdamage-dev
  chromium
  cups minisign qpdf poppler-utils openssl
  g++-mingw-w64-x86-64 wine wine64
)
APT_PACKAGES=("${PROGRAM_APT_PACKAGES[@]}")
[ "$want" = program ] || APT_PACKAGES+=("${TEST_APT_PACKAGES[@]}")
APT_PACKAGES+=(${KESTROVA_EXTRA_APT_PACKAGES:-})

# One query for all of them: a start with nothing missing costs next to nothing here.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null | awk '/ install ok installed$/ { print $1 }' || true)
missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  grep -qxF "$pkg" <<<"$installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the vendor libraries and the build's bundler (esbuild) are "dependencies", the
# test tools "devDependencies".
[ -f package.json ] || exit 0
if [ ! -f package-lock.json ]; then
  npm install --no-audit --no-fund --loglevel=error
  exit 0
fi
npm_args=(ci --no-audit --no-fund --loglevel=error)
# A linked node_modules (a second working tree sharing the first one's) is installed whole, as
# it always was, and carries no stamp: other trees run their tests from it.
if [ -L node_modules ]; then
  npm "${npm_args[@]}"
  exit 0
fi
[ "$want" = program ] && npm_args+=(--omit=dev)
stamp=node_modules/.kestrova-install-stamp
lock_hash=$(cat package-lock.json package.json | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ]; then
  read -r stamped_hash stamped_kind <"$stamp" || true
  if [ "${stamped_hash:-}" = "$lock_hash" ] && { [ "${stamped_kind:-}" = all ] || [ "$want" = program ]; }; then
    exit 0
  fi
fi
npm "${npm_args[@]}"
echo "$lock_hash $want" >"$stamp"
