#!/usr/bin/env bash
# Builds the Debian package from the Release tree (the same tree, type and options as
# scripts/test.sh, so nothing is compiled twice) and checks it with lintian:
#   bash scripts/build-deb.sh            -> build/package/velloran_<version>_<arch>.deb
# VELLORAN_BUILD_DIR=<dir> uses another build folder; VELLORAN_SKIP_INSTALL=1 skips the
# installation of the build dependencies. Install the result with
#   apt-get install ./build/package/velloran_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELLORAN_SKIP_INSTALL:-0}" != "1" ]]; then
  bash scripts/install-deps.sh
fi
build=${VELLORAN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_WERROR=ON -DVELLORAN_BUILD_NUMBER="${VELLORAN_BUILD_NUMBER:-0}"
cmake --build "$build" -j "$(nproc)" --target velloran velloran_package_files
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package"
deb=$(ls "$build"/package/velloran_*.deb)
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "Debian package: $deb"
