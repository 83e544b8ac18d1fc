#!/bin/sh
# The test camera as its users see it, driven through its stdin and played
# with GStreamer's own RTSP client: digest authentication, both codecs with
# their audio, a solid colour at the centre of the picture, a colour switch
# seen by a client that is already playing and by a later one, the fisheye
# picture's middle and top, the count of numbered pictures, a mount with
# an ONVIF back channel that still serves ordinary clients and counts what it
# received, drop and restore, and an orderly quit.
# Usage: tst_testcamera.sh PATH/TO/testcamera
set -eu
exe=$1
dir=$(mktemp -d)
cam=""
client=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for p in $client $cam; do kill "$p" 2>/dev/null || true; done
    for p in $client $cam; do wait "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*"
    echo "-- camera stdout:"; cat "$dir/out" 2>/dev/null || true
    echo "-- camera stderr (end):"; tail -n 20 "$dir/cam.err" 2>/dev/null || true
    exit 1
}

# Waits up to $2 seconds for a line matching $1 on the camera's stdout.
wait_for() {
    tries=$(($2 * 10))
    until grep -qx "$1" "$dir/out"; do
        kill -0 "$cam" 2>/dev/null || fail "the camera ended while waiting for '$1'"
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "no '$1' from the camera"
        sleep 0.1
    done
}

# Sends a command and waits for its "OK" reply.
command() {
    echo "$1" >&3
    wait_for "OK $1" 30
}

# gst-launch-1.0 on a mount with the right credentials; the rest of the
# pipeline follows as arguments.
play() {
    mount=$1
    shift
    timeout 60 gst-launch-1.0 -q rtspsrc location="$url/$mount" user-id=alice user-pw=s3cret latency=200 "$@"
}

# The video of a mount as 32x18 RGB frames (1728 bytes each).
video_rgb="application/x-rtp,media=video ! decodebin ! videoconvert ! videoscale"
video_rgb="$video_rgb ! video/x-raw,format=RGB,width=32,height=18"
frame_bytes=1728

# "R G B" at row $2, column $3 of the last whole frame in a file.
pixel_at() {
    n=$(($(wc -c <"$1") / frame_bytes))
    [ "$n" -gt 0 ] || { echo "none"; return 0; }
    od -An -tu1 -j $(((n - 1) * frame_bytes + ($2 * 32 + $3) * 3)) -N3 "$1" | tr -s ' ' | sed 's/^ //'
}

# "R G B" at the centre (row 9, column 16) of the last whole frame in a file.
centre() {
    pixel_at "$1" 9 16
}

# Whether "R G B" ($1) is within 40 of R ($2), G ($3) and B ($4) in each channel.
near() {
    set -- $1 "$2" "$3" "$4"
    [ $# -eq 6 ] || return 1
    for pair in "$1 $4" "$2 $5" "$3 $6"; do
        set -- $pair
        d=$(($1 - $2))
        [ "$d" -ge -40 ] && [ "$d" -le 40 ] || return 1
    done
}

# Frames of a mount, decoded into a file. A client that joins a shared stream
# just as the previous client leaves may be handed the end of that stream
# (gst-rtsp-server winds the shared media down and up again): up to three tries.
grab() {
    for try in 1 2 3; do
        rm -f "$2"
        play "$1" ! $video_rgb ! identity eos-after=5 ! filesink location="$2" || true
        [ -s "$2" ] && return 0
    done
    return 1
}

# --- Start: one line "READY rtsp://127.0.0.1:PORT".
mkfifo "$dir/in"
"$exe" --user alice --password s3cret --numbered \
    --stream solid=h264,ff0000 --stream hevc=h265,smpte,pcma --backchannel hevc=pcmu --stream fish=h264,fisheye,none \
    <"$dir/in" >"$dir/out" 2>"$dir/cam.err" &
cam=$!
exec 3>"$dir/in"
wait_for 'READY rtsp://127\.0\.0\.1:[0-9][0-9]*' 60
url=$(sed -n 's/^READY //p' "$dir/out")
[ "$(wc -l <"$dir/out")" -eq 1 ] || fail "more than the READY line"

# --- Digest authentication: a wrong password gets 401.
if timeout 60 gst-launch-1.0 rtspsrc location="$url/solid" user-id=alice user-pw=wrong \
    ! fakesink >"$dir/wrong.log" 2>&1; then
    fail "a wrong password played"
fi
grep -q 'Unauthorized' "$dir/wrong.log" || fail "no 401 for a wrong password: $(cat "$dir/wrong.log")"

# --- Both codecs decode, with their audio (H.264 + AAC, H.265 + G.711 A-law).
for m in "solid H264 MPEG4-GENERIC" "hevc H265 PCMA"; do
    set -- $m
    for try in 1 2 3; do # as in grab()
        timeout 60 gst-launch-1.0 -v rtspsrc name=s location="$url/$1" user-id=alice user-pw=s3cret \
            s. ! application/x-rtp,media=video ! decodebin ! fakesink num-buffers=25 \
            s. ! application/x-rtp,media=audio ! decodebin ! fakesink num-buffers=10 \
            >"$dir/$1.log" 2>&1 || true
        grep -q "GstFakeSink.*caps = video/x-raw" "$dir/$1.log" \
            && grep -q "GstFakeSink.*caps = audio/x-raw" "$dir/$1.log" && break
    done
    # Decoded pictures and sound reached the sinks (the client's own goodbye
    # at the end may meet a closed connection on a busy machine).
    grep -q "GstFakeSink.*caps = video/x-raw" "$dir/$1.log" || fail "/$1 gives no pictures: $(tail -n 5 "$dir/$1.log")"
    grep -q "GstFakeSink.*caps = audio/x-raw" "$dir/$1.log" || fail "/$1 gives no sound: $(tail -n 5 "$dir/$1.log")"
    grep -q "encoding-name=(string)$2" "$dir/$1.log" || fail "/$1 is not $2 video"
    grep -q "encoding-name=(string)$3" "$dir/$1.log" || fail "/$1 has no $3 audio"
done

# --- The back channel of /hevc (which played above like any mount) has
# received nothing yet; /solid has none.
echo "backchannel hevc" >&3
wait_for "OK backchannel hevc 0 0" 30
echo "backchannel solid" >&3
wait_for "ERR no stream 'solid' with a back channel" 30
for bad in "--stream x=h264 --backchannel x=opus" "--backchannel x=pcmu"; do
    rc=0
    "$exe" $bad </dev/null >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 2 ] || fail "'$bad' did not end with code 2 (exit $rc)"
done

# --- A solid colour, intact at the centre under the clock overlay.
grab solid "$dir/red.rgb" || fail "no frame of /solid"
near "$(centre "$dir/red.rgb")" 255 0 0 || fail "centre of /solid is $(centre "$dir/red.rgb"), not red"

# --- The fisheye picture: white in the middle of the lens's circle, the red
# sector above it (towards the picture's top).
grab fish "$dir/fish.rgb" || fail "no frame of /fish"
near "$(centre "$dir/fish.rgb")" 255 255 255 || fail "centre of /fish is $(centre "$dir/fish.rgb"), not white"
near "$(pixel_at "$dir/fish.rgb" 2 16)" 255 0 0 || fail "the top of /fish is $(pixel_at "$dir/fish.rgb" 2 16), not red"

# --- The colour switch: a client that is already playing sees it within a
# second of the reply, and a later client sees it from its first frame.
play solid ! $video_rgb ! filesink buffer-mode=unbuffered location="$dir/live.rgb" >"$dir/live.log" 2>&1 &
client=$!
tries=600
until [ -f "$dir/live.rgb" ] && [ $(($(wc -c <"$dir/live.rgb") / frame_bytes)) -ge 10 ]; do
    kill -0 "$client" 2>/dev/null || fail "the playing client ended: $(cat "$dir/live.log")"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the playing client got no frames"
    sleep 0.1
done
near "$(centre "$dir/live.rgb")" 255 0 0 || fail "the playing client shows $(centre "$dir/live.rgb"), not red"
command "color solid 0000ff"
before=$(($(wc -c <"$dir/live.rgb") / frame_bytes))
tries=200
until near "$(centre "$dir/live.rgb")" 0 0 255; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the playing client still shows $(centre "$dir/live.rgb") after the switch"
    sleep 0.05
done
after=$(($(wc -c <"$dir/live.rgb") / frame_bytes))
[ $((after - before)) -le 25 ] || fail "the switch took $((after - before)) frames to show"
grab solid "$dir/blue.rgb" || fail "no frame of /solid after the switch"
near "$(centre "$dir/blue.rgb")" 0 0 255 || fail "a later client sees $(centre "$dir/blue.rgb"), not blue"

# --- Numbered pictures: the mount counted what it sent to the clients above.
echo "frames solid" >&3
wait_for "OK frames solid [1-9][0-9]*" 30
echo "frames nothing" >&3
wait_for "ERR no stream 'nothing' with numbered pictures (--numbered)" 30

# --- Drop: the playing client loses the camera, new clients fail; restore
# brings it back on the same port with the same colour.
command drop
tries=300
while kill -0 "$client" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the playing client went on after the drop"
    sleep 0.1
done
wait "$client" 2>/dev/null || true
client=""
rc=0
timeout 60 gst-launch-1.0 rtspsrc location="$url/solid" user-id=alice user-pw=s3cret \
    ! fakesink >"$dir/dropped.log" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "a client after the drop did not fail at once (exit $rc)"
command restore
grab solid "$dir/restored.rgb" || fail "no frame of /solid after the restore"
near "$(centre "$dir/restored.rgb")" 0 0 255 || fail "after the restore /solid is $(centre "$dir/restored.rgb")"

# --- Quit: exit code 0.
command quit
tries=300
while kill -0 "$cam" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the camera did not end on quit"
    sleep 0.1
done
rc=0
wait "$cam" || rc=$?
cam=""
[ "$rc" -eq 0 ] || fail "the camera exited with $rc on quit"

echo "8 passed, 0 failed"
