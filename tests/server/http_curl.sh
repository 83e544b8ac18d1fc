#!/bin/sh
# The HTTP transport as a shell client sees it: curl against the built service.
# Usage: http_curl.sh PATH/TO/porthole
set -eu
exe=$1
dir=$(mktemp -d)
pid=""
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$exe" "$dir/porthole"
# A range of its own; the service takes the first free port in it.
base=$((20000 + $$ % 20000))
printf '{"ServicePortStart":%s,"ServicePortEnd":%s,"SingleInstance":"porthole-curl-%s"}' \
    "$base" "$((base + 40))" "$$" > "$dir/LocalServiceConfig.json"
HOME=$dir XDG_CONFIG_HOME=$dir/config QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.debug=false \
    "$dir/porthole" &
pid=$!
# Find it: the port in the range that answers the connect command.
port=""
for _ in $(seq 50); do
    for p in $(seq "$base" "$((base + 39))"); do
        if curl -s -m 2 -X POST --data '{"cmd":"system.webconnect"}' "http://127.0.0.1:$p/" 2>/dev/null \
            | grep -q '"version":"1.0"'; then
            port=$p
            break 2
        fi
    done
    sleep 0.2
done

fail() { echo "FAIL: $*"; exit 1; }
[ -n "$port" ] || fail "the service did not answer in its range"

# Connect: the body is the connect reply, with the two headers.
curl -s -D "$dir/h1" -H 'Origin: http://camera.local' -X POST --data '{"cmd":"system.webconnect"}' \
    "http://127.0.0.1:$port/" > "$dir/b1"
grep -qi '^Content-Type: text/html' "$dir/h1" || fail "content type"
grep -qi '^Access-Control-Allow-Origin: http://camera.local' "$dir/h1" || fail "CORS header"

# A page of another site is refused, and nothing is answered but the refusal.
code=$(curl -s -o "$dir/b0" -w '%{http_code}' -H 'Origin: https://evil.example' -X POST \
    --data '{"cmd":"system.webconnect"}' "http://127.0.0.1:$port/")
[ "$code" = 403 ] || fail "foreign origin answered $code"
! grep -q uuid "$dir/b0" || fail "foreign origin got a uuid"
uuid=$(sed -n 's/.*"uuid":"\({[^}]*}\)".*/\1/p' "$dir/b1")
[ ${#uuid} -eq 38 ] || fail "uuid in $(cat "$dir/b1")"

# A command, with curl's own "Expect: 100-continue" handshake (forced for a small body).
body=$(printf '{"cmd":"window.getLocalServiceVersion","sequence":"curl","uuid":"%s"}' "$uuid")
curl -s -D "$dir/h2" -H 'Expect: 100-continue' -X POST --data "$body" "http://127.0.0.1:$port/" > "$dir/b2"
grep -q '100 Continue' "$dir/h2" || fail "no interim response"
grep -q '"localServiceVersion":"1.0.0.114"' "$dir/b2" || fail "version reply: $(cat "$dir/b2")"
grep -q '"sequence":"curl"' "$dir/b2" || fail "sequence"

# The image transport: a package that is not the last is answered with the 66-byte "continue" image.
curl -s -D "$dir/h3" "http://127.0.0.1:$port/x.bmp?t=1&sequence=q&data=abc" > "$dir/b3"
grep -qi '^Content-Type: image/bmp' "$dir/h3" || fail "image content type"
[ "$(wc -c < "$dir/b3")" -eq 66 ] || fail "continue image size"

# Disconnect.
curl -s -X POST --data "{\"cmd\":\"system.disconnect\",\"uuid\":\"$uuid\"}" "http://127.0.0.1:$port/" > "$dir/b4"
[ "$(cat "$dir/b4")" = "disconnect" ] || fail "disconnect reply"

echo "4 passed, 0 failed"
