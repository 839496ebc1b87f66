#!/usr/bin/env bash
# Builds the Debian package with the stand-in kubevpn as its tool, installs it into a fresh
# Debian 12 root made with debootstrap, and starts the application there from its menu entry, as an
# ordinary user on the offscreen platform: the package must install with its dependencies, and the
# application must start and fill its program folder from the resources inside it.
# Needs root (debootstrap and chroot), through sudo when not run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "check-package.sh needs root, or sudo." >&2; exit 1; }
    exec sudo --preserve-env=PATH "$0" "$@"
fi
"$root/scripts/install-deps.sh"

work="$root/build/package-check"
chroot_dir="$work/root"
mounted=()
unmount_all() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap unmount_all EXIT
unmount_stale() {
    # A check that was stopped may have left its mounts behind.
    { grep -o " $chroot_dir/[^ ]*" /proc/mounts || true; } | sort -r | while read -r mount_point; do
        umount -l "$mount_point" || true
    done
}
unmount_stale
if grep -q " $chroot_dir/" /proc/mounts; then echo "cannot unmount what $chroot_dir holds" >&2; exit 1; fi
rm -rf --one-file-system "$work"
mkdir -p "$work/resources"

# The resources: the stand-in plays kubevpn. A throw-away release key signs the build.
build="$root/build/package"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kubevpn-standin tunnelyard-sign
install -m 0755 "$build/tools/kubevpn_standin/kubevpn-standin" "$work/resources/kubevpn_linux"
printf 'apiVersion: v1\nkind: Config\n# packaged test02\n' >"$work/resources/config_test02"
printf 'apiVersion: v1\nkind: Config\n# packaged test03\n' >"$work/resources/config_test03"
sign="$build/tools/sign/tunnelyard-sign"
"$sign" keygen "$work/release.key" "$work/release.pub" >/dev/null
deb=$("$root/scripts/package.sh" "$work/resources" -DTUNNELYARD_SIGNING_KEY="$work/release.key" \
    -DTUNNELYARD_BUILD_NUMBER=3 -DTUNNELYARD_UPDATE_PUBLIC_KEY="$(cat "$work/release.pub")" | tail -1)
echo "== package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
dpkg-deb --contents "$deb"

echo "== a fresh Debian 12 root"
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
debootstrap --variant=minbase bookworm "$chroot_dir" "${mirror:-http://deb.debian.org/debian}" >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log" >&2; exit 1; }
for fs in proc sys dev; do
    mount --rbind "/$fs" "$chroot_dir/$fs"
    mounted+=("$chroot_dir/$fs")
done
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/"
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== install"
in_root apt-get update -qq
in_root apt-get install -y -qq "/tmp/$(basename "$deb")" desktop-file-utils >"$work/install.log" 2>&1 \
    || { tail -30 "$work/install.log" >&2; exit 1; }
in_root desktop-file-validate /usr/share/applications/tunnelyard.desktop
for size in 16x16 32x32 48x48 256x256 scalable; do
    ls "$chroot_dir"/usr/share/icons/hicolor/$size/apps/tunnelyard.* >/dev/null
done
"$sign" verify "$work/release.pub" "$chroot_dir/usr/libexec/tunnelyard/Tunnelyard_Manager"

echo "== start from the menu entry"
exec_line=$(sed -n 's/^Exec=//p' "$chroot_dir/usr/share/applications/tunnelyard.desktop")
in_root useradd --create-home tester
in_root su - tester -c "QT_QPA_PLATFORM=offscreen setsid $exec_line </dev/null >/tmp/app.log 2>&1 & echo \$! >/tmp/app.pid"
program="$chroot_dir/home/tester/Tunnelyard"
for _ in $(seq 60); do
    [[ -f "$program/kubevpn_linux" && -f "$program/config_test02" && -f "$program/config_test03" ]] && break
    sleep 1
done
sleep 2
pid=$(cat "$chroot_dir/tmp/app.pid")
alive=yes
kill -0 "$pid" 2>/dev/null || alive=no
kill "$pid" 2>/dev/null || true
echo "application output:"; cat "$chroot_dir/tmp/app.log"
[[ $alive == yes ]] || { echo "the application did not stay up" >&2; exit 1; }
cmp "$program/kubevpn_linux" "$work/resources/kubevpn_linux"
cmp "$program/config_test02" "$work/resources/config_test02"
cmp "$program/config_test03" "$work/resources/config_test03"
[[ -x "$program/kubevpn_linux" ]]
in_root su - tester -c "Tunnelyard/kubevpn_linux status" >/dev/null
echo "== package check passed"
