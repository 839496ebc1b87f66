#!/usr/bin/env bash
# Builds and runs the benchmark programs; each prints its figures against a baseline measured in
# the same run on the same machine. The start-up figures are taken on an X display: the current
# one, or Xvfb when there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-xvfb.sh"
build="$root/build/benchmarks"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target bench_md5_and_download bench_startup

"$build/bench/bench_md5_and_download"
runs=${STARTUP_RUNS:-11}
if [[ -n "${DISPLAY:-}" ]]; then
    QT_QPA_PLATFORM=xcb "$build/bench/bench_startup" "$runs"
else
    QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
        "$build/bench/bench_startup" "$runs"
fi
