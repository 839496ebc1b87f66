#!/usr/bin/env bash
# Builds and runs the benchmark programs; each prints its figures against a baseline measured in
# the same run on the same machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/benchmarks" -DCMAKE_BUILD_TYPE=Release
"$root/build/benchmarks/bench/bench_md5_and_download"
