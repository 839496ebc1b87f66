#!/usr/bin/env bash
# Installs Xvfb and xauth (for xvfb-run) when missing: the screenshots and the start-up benchmark
# draw on a virtual X display. Runs apt-get as root, or through sudo.
set -euo pipefail
command -v xvfb-run >/dev/null && command -v xauth >/dev/null && exit 0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends xvfb xauth
