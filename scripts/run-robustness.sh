#!/usr/bin/env bash
# Robustness campaigns, each a program that prints its own figures; not part of the test run.
# One command per line, so that campaigns can be added at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

"$root/scripts/run-fuzzers.sh" "${FUZZ_SECONDS:-120}"
cmake -S "$root" -B "$root/build/robustness" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/robustness" --target bench_server_faults
QT_QPA_PLATFORM=offscreen "$root/build/robustness/bench/bench_server_faults" "${FAULT_ATTEMPTS:-20}"
cmake --build "$root/build/robustness" --target bench_kill_campaign
"$root/build/robustness/bench/bench_kill_campaign" "${KILL_COUNT:-200}"
"$root/scripts/run-tool-stress.sh" "${STRESS_ACTIONS:-1000}"
