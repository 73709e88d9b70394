#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Idempotent: packages already present are skipped, and apt-get update runs
# at most once, only when something is missing.
#
#   install-deps.sh          everything: the build, every test, the package checks
#   install-deps.sh demo     only what scripts/demo.sh needs: the build of the
#                            program and the simulated server, fonts for the window
#   install-deps.sh bench    everything, and what the benchmark plots need
set -euo pipefail

demo_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  libpq-dev
  libcpp-httplib-dev libssl-dev
  fonts-dejavu-core ca-certificates
  librsvg2-bin
)

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  libpq-dev postgresql
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev python3-pandas
  clang libclang-rt-14-dev llvm clang-format-14 clang-tidy-14
  xvfb xauth x11-apps x11-utils imagemagick openbox tint2 xdotool
  fonts-dejavu-core fonts-liberation
  ca-certificates openssl libssl-dev
  librsvg2-bin
  dpkg-dev fakeroot file lintian desktop-file-utils systemd
  faketime libfaketime tzdata
)
case "${1:-}" in
demo) packages=("${demo_packages[@]}") ;;
# The benchmark suite also draws its plots and counts the client's file
# syncs and opens (strace).
bench) packages+=(python3-matplotlib strace) ;;
"") ;;
*)
  echo "install-deps: unknown set '$1' (demo, bench or none)" >&2
  exit 2
  ;;
esac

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
