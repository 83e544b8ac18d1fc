#!/bin/sh
# Installs the Debian packages Porthole needs to build and test, when they are missing.
# Safe to run again: apt-get skips what is already there.
set -eu
# The X11 backend of the plugin windows builds on xcb and its EWMH, ICCCM,
# XShape and RandR helpers, and on Qt's X11 extras; the X11 tests also use
# Xlib's RandR library.
PKGS="build-essential cmake pkg-config qtbase5-dev libqt5websockets5-dev libhttp-parser-dev zlib1g-dev curl
libqt5x11extras5-dev libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-shape0-dev libxcb-randr0-dev
libx11-dev libxrandr-dev"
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
