#!/usr/bin/env bash
# Takes the README's pictures of the window under Xvfb: scripts/take-screenshots.sh [OUT_FOLDER]
# (docs/screenshots by default): first start, the sync dialog, a connected environment and the
# close question.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshots}")
"$root/scripts/install-deps.sh"
"$root/scripts/install-xvfb.sh"

build="$root/build/screenshots"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tunnelyard-screenshots
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 640x480x24" \
    "$build/tools/screenshots/tunnelyard-screenshots" "$out"
