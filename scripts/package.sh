#!/usr/bin/env bash
# Builds the Debian package skyloomlive_<version>_<arch>.deb in its own
# Release tree (build-package/, the "package" preset) with CPack, checks it
# with lintian and prints its size and lintian's verdict.
#
#   scripts/package.sh                 the package in build-package/
#   sudo apt install ./build-package/skyloomlive_*.deb
#
# Its command `skyloomlive` runs the program on a per-user program folder,
# ${XDG_DATA_HOME:-~/.local/share}/SkyloomLive/, laid out on the first start.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-package}
cmake --preset package -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR"
rm -f "$BUILD_DIR"/skyloomlive_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/skyloomlive_*.deb)

echo "package: $deb ($(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"
echo "depends: $(dpkg-deb -f "$deb" Depends)"
# lintian warns about running as root (CI runs as root); its findings are what count.
if findings=$(lintian "$deb" 2>/dev/null) && [ -z "$findings" ]; then
  echo "lintian: no errors, no warnings"
else
  echo "lintian:"
  echo "$findings" | sed 's/^/  /'
  if grep -q '^E:' <<<"$findings"; then exit 1; fi
fi
