#!/usr/bin/env bash
# Builds the libFuzzer targets of bench/fuzz with clang into build/fuzz, makes their seed corpora
# with the real tools (the stand-in kubevpn's status tables, builds signed by tunnelyard-sign,
# packaged builds made by tunnelyard-bundle) and runs each target for a fixed time:
#   scripts/run-fuzzers.sh [SECONDS_PER_TARGET]   (default 120)
# Prints per target the executions run, the corpus size and the crashes found, and exits non-zero
# when a target crashed; the last run's crashing inputs stay in build/fuzz/crashes/TARGET/. The corpora in
# build/fuzz/corpus/ grow from run to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build="$root/build/fuzz"
targets=(fuzz_status_output fuzz_build_trailer fuzz_resource_bundle)

"$root/scripts/install-deps.sh"
# clang and its libFuzzer runtime, which only the fuzzers need.
missing=()
for package in clang libclang-rt-14-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DTUNNELYARD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" kubevpn-standin tunnelyard-sign tunnelyard-bundle

# The tools are instrumented as well; what they leave unfreed at exit is of no interest here.
export ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds="$build/seeds"
rm -rf "$seeds"
for target in "${targets[@]}"; do mkdir -p "$seeds/$target" "$build/corpus/$target"; done

byte() { printf "\\x$(printf %02x "$1")"; }

# A fuzz_status_output input: outcome byte (exit code << 2 for a completed run), name length and
# name, standard output length (16 bits, little-endian) and standard output, standard error.
status_seed() {
    local out=$1 outcome=$2 env=$3 stdout_file=$4 stderr_text=$5
    local length
    length=$(stat -c %s "$stdout_file")
    { byte "$outcome"; byte "${#env}"; printf %s "$env"; byte $((length & 255)); byte $((length >> 8))
      cat "$stdout_file"; printf %s "$stderr_text"; } >"$seeds/fuzz_status_output/$out"
}

standin="$build/tools/kubevpn_standin/kubevpn-standin"
export KUBEVPN_STANDIN_STATE_DIR="$work/standin"
mkdir -p "$KUBEVPN_STANDIN_STATE_DIR"
: >"$work/config_test02"
: >"$work/config_test03"
"$standin" status >"$work/status-none"
"$standin" connect --kubeconfig "$work/config_test02" --namespace test --lite >/dev/null 2>&1
KUBEVPN_STANDIN_CONNECT_RESULT=disconnected \
    "$standin" connect --kubeconfig "$work/config_test03" --namespace test --lite >/dev/null 2>&1
"$standin" status >"$work/status-upper"
KUBEVPN_STANDIN_STATUS_CASE=lower "$standin" status >"$work/status-lower"
KUBEVPN_STANDIN_OUTPUT=crlf "$standin" status >"$work/status-crlf"
KUBEVPN_STANDIN_OUTPUT=invalid-utf8 "$standin" status >"$work/status-invalid"
: >"$work/empty"
status_seed status-none 0 test02 "$work/status-none" ""
status_seed status-upper 0 test02 "$work/status-upper" ""
status_seed status-lower 0 test03 "$work/status-lower" ""
status_seed status-crlf 0 config_test02 "$work/status-crlf" ""
status_seed status-invalid 0 test02 "$work/status-invalid" ""
status_seed status-failed $((1 << 2)) test02 "$work/empty" "Error: daemon is not running"
status_seed status-no-such-file $((1 << 2)) test02 "$work/empty" "stat /root/.kubevpn: No such file or directory"
status_seed status-timed-out 1 test02 "$work/empty" ""

# Builds: an unsigned one, signed ones for both platforms with the fuzz target's key, and a
# packaged build with its resources, unsigned and signed.
# A throw-away key pair made once per build folder; the trailer target checks against its public half.
key="$build/seed-signing.key"
sign="$build/tools/sign/tunnelyard-sign"
[[ -f "$key" ]] || "$sign" keygen "$key" "$build/seed-signing.pub" >/dev/null
export TUNNELYARD_FUZZ_PUBLIC_KEY=$(cat "$build/seed-signing.pub")
printf '#!/bin/sh\necho a stand-in executable\n' >"$work/program"
mkdir -p "$work/resources"
printf '#!/bin/sh\nexit 0\n' >"$work/resources/kubevpn_linux"
chmod 755 "$work/program" "$work/resources/kubevpn_linux"
printf 'apiVersion: v1\nkind: Config\nclusters: []\n' >"$work/resources/config_test02"
printf 'apiVersion: v1\nkind: Config\n' >"$work/resources/config_test03"
"$build/tools/bundle/tunnelyard-bundle" "$work/program" "$work/resources" kubevpn_linux "$work/packaged"
"$sign" sign "$key" 7 linux "$work/program" "$work/signed-linux"
"$sign" sign "$key" 8 windows "$work/program" "$work/signed-windows"
"$sign" sign "$key" 9 linux "$work/packaged" "$work/packaged-signed"
cp "$work/program" "$work/signed-linux" "$work/signed-windows" "$work/packaged-signed" "$seeds/fuzz_build_trailer/"
cp "$work/program" "$work/packaged" "$work/packaged-signed" "$seeds/fuzz_resource_bundle/"

# The targets write every input to a scratch file: keep it in memory where possible.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
printf '\n%-22s %12s %12s %8s\n' target executions corpus crashes
failed=0
for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    mkdir -p "$build/logs"
    rm -rf "$build/crashes/$target"
    mkdir -p "$build/crashes/$target"
    status=0
    "$build/bench/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target" "$seeds/$target" >"$log" 2>&1 ||
        status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(find "$build/corpus/$target" -type f | wc -l)
    crashes=$(find "$build/crashes/$target" -type f | wc -l)
    [[ $status -ne 0 && $crashes -eq 0 ]] && crashes=1
    [[ $crashes -ne 0 ]] && failed=1
    printf '%-22s %12s %12s %8s\n' "$target" "${executions:-?}" "$corpus" "$crashes"
done
[[ $failed -eq 0 ]] || echo "Crashing inputs are in $build/crashes/; the fuzzers' output in $build/logs/."
exit "$failed"
