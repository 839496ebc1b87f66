#!/usr/bin/env bash
# Builds bench_tool_stress with AddressSanitizer + UndefinedBehaviorSanitizer and with
# ThreadSanitizer and runs it under each: scripts/run-tool-stress.sh [ACTIONS=1000] [SEED].
# Prints the program's figures and then the number of sanitizer reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
actions=${1:-1000}
seed=${2:-20260812}
export QT_QPA_PLATFORM=offscreen
reports=0
status=0

# Runs one build's program with stderr copied to a file, and counts the sanitizer reports in it.
run_one() {
    local build=$1
    shift
    local errors="$root/$build/tool-stress.stderr"
    echo "== $build"
    cmake -S "$root" -B "$root/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DTUNNELYARD_SANITIZE=$sanitize" >/dev/null
    cmake --build "$root/$build" --target bench_tool_stress
    "$@" "$root/$build/bench/bench_tool_stress" "$actions" "$seed" 2> >(tee "$errors" >&2) || status=1
    wait
    local found
    found=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer' \
        "$errors" || true)
    echo "$build: $found sanitizer reports"
    reports=$((reports + found))
}

sanitize=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_one build/stress-asan env
# ThreadSanitizer needs the narrower address-space layout of setarch -R; Qt is not instrumented, so
# what Qt's own calls do is ignored, as in the tests.
sanitize=thread
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 ignore_noninstrumented_modules=1 second_deadlock_stack=1" \
    run_one build/stress-tsan setarch "$(uname -m)" -R

echo "sanitizer reports: $reports"
[ "$reports" -eq 0 ] && [ "$status" -eq 0 ]
