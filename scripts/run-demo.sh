#!/usr/bin/env bash
# Builds the application and runs it against the stand-in kubevpn in a scratch home folder, so it
# needs no cluster and never touches your real ~/Tunnelyard. Stop it by closing the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/demo"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: run this from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set)." >&2
    exit 1
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/tunnelyard-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
program_folder="$demo/home/Tunnelyard"
mkdir -p "$program_folder" "$demo/resources"

# The stand-in plays kubevpn: it keeps its connections beside itself, so one made here outlives
# the application as a real tunnel would. test03 starts out connected to show the recovery.
install -m 0755 "$root/build/demo/tools/kubevpn_standin/kubevpn-standin" "$program_folder/kubevpn_linux"
for env in test02 test03; do
    printf 'apiVersion: v1\nkind: Config\nclusters: []\n' >"$program_folder/config_$env"
done
printf '0\t%s\ttest\tconnected\n' "$program_folder/config_test03" >"$program_folder/kubevpn-standin.state"
echo "KUBEVPN_STANDIN_CONNECT_DELAY_MS=1500" >"$program_folder/kubevpn-standin.knobs"

echo "Demo home: $demo/home"
cd "$demo/resources"
HOME="$demo/home" "$root/build/demo/app/tunnelyard"
