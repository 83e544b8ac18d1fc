#!/bin/sh
# Installs the Debian packages that the tests on a real X server run with, when
# they are missing: Xvfb (the X server), openbox (a window manager), Chromium
# (the browser of the end-to-end test) and xdotool (moves and closes its
# window as a user would). Safe to run again: apt-get skips what is there.
# Without Xvfb those tests skip; with it, they need the others too.
set -eu
PKGS="xvfb openbox chromium xdotool"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
