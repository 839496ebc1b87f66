#!/usr/bin/env bash
# Builds the Debian package of a packaged build:
#   scripts/package.sh RESOURCE_FOLDER [extra CMake arguments]
# RESOURCE_FOLDER holds kubevpn_linux, config_test02 and config_test03; they go inside the
# executable. Pass the release settings as CMake arguments, for example
#   -DTUNNELYARD_FILE_SERVER_URL=https://files.example.com -DTUNNELYARD_UPDATE_PUBLIC_KEY=<hex>
#   -DTUNNELYARD_SIGNING_KEY=/path/to/release.key -DTUNNELYARD_BUILD_NUMBER=42
# The package lands in build/package/ and its path is printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: scripts/package.sh RESOURCE_FOLDER [extra CMake arguments]" >&2; exit 2; }
resources=$(cd "$1" && pwd)
shift
"$root/scripts/install-deps.sh"

build="$root/build/package"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTUNNELYARD_PACKAGE_RESOURCES="$resources" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tunnelyard_packaged tunnelyard_icons
rm -f "$build"/tunnelyard_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tunnelyard_*.deb
