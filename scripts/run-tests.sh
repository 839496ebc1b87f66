#!/usr/bin/env bash
# Builds and runs every test: the plain build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, a ThreadSanitizer build of the tests that exercise workers and posting, and the Debian
# package's install check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== plain build"
"$root/scripts/build.sh" "$root/build/tests-plain"
ctest --test-dir "$root/build/tests-plain" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build/tests-asan" -DTUNNELYARD_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build/tests-asan" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
"$root/scripts/build.sh" "$root/build/tests-tsan" -DTUNNELYARD_SANITIZE=thread
# ThreadSanitizer needs the narrower address-space layout that setarch -R gives on newer kernels.
# Qt is not instrumented: the tests' TSAN_OPTIONS tell it to ignore what Qt's own calls do, so
# that QProcess inside a worker does not hide the worker's real synchronisation.
setarch "$(uname -m)" -R ctest --test-dir "$root/build/tests-tsan" --output-on-failure -j "$jobs" -L threads

echo "== Debian package"
"$root/scripts/check-package.sh"
