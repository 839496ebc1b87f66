#!/usr/bin/env bash
# Builds the application and runs it against a local HTTPS file server and the stand-in kubevpn, in a
# scratch home folder: no cluster needed, and your real ~/Tunnelyard is never touched. The file
# server holds newer kubeconfig files and a signed newer build, so you see the update dialogs, the
# restart and the sync dialogs, then can connect, disconnect and close. Ctrl-C, or closing the
# restarted window, stops everything the demo started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: run this from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set)." >&2
    exit 1
fi

port=${TUNNELYARD_DEMO_PORT:-18443}
build="$root/build/demo"
assets="$root/build/demo-assets"
mkdir -p "$assets"

configure() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Tools first: the signer makes the demo's release key, which the application is built with.
configure
cmake --build "$build" --target tunnelyard-sign tunnelyard-bundle kubevpn-standin
sign="$build/tools/sign/tunnelyard-sign"
[[ -f "$assets/release.key" ]] || "$sign" keygen "$assets/release.key" "$assets/release.pub" >/dev/null

# A demo CA and a certificate for 127.0.0.1, made once.
if [[ ! -f "$assets/server.pem" ]]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
        -subj "/CN=Tunnelyard demo CA" -keyout "$assets/ca.key" -out "$assets/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$assets/server.key" -out "$assets/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$assets/server.ext"
    openssl x509 -req -in "$assets/server.csr" -CA "$assets/ca.pem" -CAkey "$assets/ca.key" -CAcreateserial \
        -days 3650 -extfile "$assets/server.ext" -out "$assets/server.pem" 2>/dev/null
fi

configure -DTUNNELYARD_FILE_SERVER_URL="https://127.0.0.1:$port" -DTUNNELYARD_CA_BUNDLE="$assets/ca.pem" \
    -DTUNNELYARD_UPDATE_PUBLIC_KEY="$(cat "$assets/release.pub")"
cmake --build "$build" --target tunnelyard

demo=$(mktemp -d "${TMPDIR:-/tmp}/tunnelyard-demo.XXXXXX")
app="$demo/app/Tunnelyard_Manager"
nginx_pid=""
stop_everything() {
    pkill -f "^$app" 2>/dev/null || true
    if [[ -n "$nginx_pid" ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$demo"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM
mkdir -p "$demo/app" "$demo/resources" "$demo/home" "$demo/tmp" "$demo/served/logfile" "$demo/nginx"

# Packaged resources: the stand-in plays kubevpn; the server's kubeconfig files are newer.
install -m 0755 "$build/tools/kubevpn_standin/kubevpn-standin" "$demo/resources/kubevpn_linux"
for env in test02 test03; do
    printf 'apiVersion: v1\nkind: Config\n# packaged %s\n' "$env" >"$demo/resources/config_$env"
    printf 'apiVersion: v1\nkind: Config\n# %s from the file server\n' "$env" >"$demo/served/logfile/config_$env"
done

# A packaged build carries its resources inside. The running build is release 1; the file server
# holds release 2 of the same program.
"$build/tools/bundle/tunnelyard-bundle" "$build/app/tunnelyard" "$demo/resources" kubevpn_linux "$demo/packaged"
"$sign" sign "$assets/release.key" 1 linux "$demo/packaged" "$app"
"$sign" sign "$assets/release.key" 2 linux "$demo/packaged" "$demo/served/logfile/Tunnelyard_Manager"
# The stand-in's connections outlive the application; a connect takes 1.5 seconds.
mkdir -p "$demo/home/Tunnelyard"
echo "KUBEVPN_STANDIN_CONNECT_DELAY_MS=1500" >"$demo/home/Tunnelyard/kubevpn-standin.knobs"

user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$demo/nginx/nginx.conf" <<NGINX
$user_line
daemon off;
master_process off;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log;
events {}
http {
    access_log $demo/nginx/access.log;
    client_body_temp_path $demo/nginx/body;
    proxy_temp_path $demo/nginx/proxy;
    fastcgi_temp_path $demo/nginx/fastcgi;
    uwsgi_temp_path $demo/nginx/uwsgi;
    scgi_temp_path $demo/nginx/scgi;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $assets/server.pem;
        ssl_certificate_key $assets/server.key;
        root $demo/served;
    }
}
NGINX
/usr/sbin/nginx -p "$demo/nginx/" -c "$demo/nginx/nginx.conf" -e "$demo/nginx/error.log" &
nginx_pid=$!
sleep 1
kill -0 "$nginx_pid" 2>/dev/null || { cat "$demo/nginx/error.log" >&2; exit 1; }

echo "Demo home: $demo/home   file server: https://127.0.0.1:$port"
cd "$demo/home"
# TMPDIR keeps the unpacked resources inside the demo folder, so they go with it.
HOME="$demo/home" TMPDIR="$demo/tmp" "$app" || true
# The update restarts the application from its update script; wait for that window to close too.
sleep 3
while pgrep -f "^$app" >/dev/null; do sleep 1; done
