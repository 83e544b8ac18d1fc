#!/bin/sh
# Installs the Debian packages Porthole needs to build and test, when they are missing.
set -eu
# The X11 backend of the plugin windows builds on xcb and its EWMH, ICCCM,
# XShape and RandR helpers, and on Qt's X11 extras; the X11 tests also use
# Xlib's RandR library.
PKGS="build-essential cmake pkg-config qtbase5-dev libqt5websockets5-dev libhttp-parser-dev zlib1g-dev curl
libqt5x11extras5-dev libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-shape0-dev libxcb-randr0-dev
libx11-dev libxrandr-dev"
exec "$(dirname "$0")/install-packages.sh" $PKGS
