#!/bin/sh
# The demo, in one command: installs what is missing, builds, starts the RTSP
# test camera, Porthole and a web server on 127.0.0.1, and opens Chromium on
# the camera wall (client/demo) with the camera's four streams filled in.
# Needs a desktop session (DISPLAY). Ctrl-C ends everything it started.
set -eu
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    echo "demo.sh: no DISPLAY — run it from a terminal of your desktop session" >&2
    exit 1
fi

./scripts/install-deps.sh
./scripts/install-e2e-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target porthole testcamera

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The test camera: four coloured streams, one with sound.
mkfifo "$work/camera.in"
./build/testcamera --size 640x360 \
    --stream front=h264,smpte,none --stream yard=h265,ball,aac \
    --stream gate=h264,2E86DE,none --stream garage=h264,E67E22,none \
    < "$work/camera.in" > "$work/camera.out" 2>"$work/camera.err" &
pids="$pids $!"
exec 3>"$work/camera.in" # keeps the camera's input open
for _ in $(seq 100); do grep -q READY "$work/camera.out" 2>/dev/null && break; sleep 0.1; done
camera=$(sed -n 's/^READY //p' "$work/camera.out")
[ -n "$camera" ] || { echo "demo.sh: the test camera did not start" >&2; cat "$work/camera.err" >&2; exit 1; }

# Porthole, unless one already runs.
if ! curl -s -m 1 -X POST --data '{"cmd":"system.webconnect"}' http://127.0.0.1:33686/ >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb ./build/porthole > "$work/porthole.log" 2>&1 &
    pids="$pids $!"
fi

# The pages, from 127.0.0.1 only.
node client/demo/serve.mjs > "$work/serve.out" &
pids="$pids $!"
for _ in $(seq 50); do grep -q SERVING "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^SERVING //p' "$work/serve.out")

url="${site}demo/?url0=$camera/front&url1=$camera/yard&url2=$camera/gate&url3=$camera/garage"
echo "camera wall: $url"
# Chromium refuses to start as root with its sandbox, so root gets
# --no-sandbox; every other user keeps the sandbox and starts without flags.
# Without the sandbox Chromium lays an "unsupported command-line flag" bar
# over the top of the page; --test-type, a flag of Chromium's own test runs,
# keeps it away (tests/x11's browser test starts Chromium the same way).
browser_flags=""
[ "$(id -u)" -ne 0 ] || browser_flags="--no-sandbox --test-type"
# shellcheck disable=SC2086
chromium $browser_flags --user-data-dir="$work/profile" --no-first-run --password-store=basic --window-size=1280,800 "$url" \
    > "$work/chromium.log" 2>&1 || true
