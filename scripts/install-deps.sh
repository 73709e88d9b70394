#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: packages already present are skipped, and apt-get update runs
# at most once, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  libpq-dev postgresql
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev python3-pandas
  clang libclang-rt-14-dev llvm clang-format-14
  xvfb xauth x11-apps x11-utils imagemagick openbox tint2 xdotool
  fonts-dejavu-core fonts-liberation
  ca-certificates openssl libssl-dev
  librsvg2-bin
  dpkg-dev fakeroot file lintian desktop-file-utils systemd
)
# The benchmark suite also draws its plots and counts the client's file
# syncs and opens (strace).
if [ "${1:-}" = bench ]; then
  packages+=(python3-matplotlib strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
