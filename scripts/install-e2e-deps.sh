#!/bin/sh
# Installs the Debian packages that the tests on a real X server run with, when
# they are missing: Xvfb (the X server), openbox (a window manager), Chromium
# (the browser of the end-to-end test) and xdotool (moves and closes its
# window as a user would).
# Without Xvfb those tests skip; with it, they need the others too.
set -eu
PKGS="xvfb openbox chromium xdotool"
exec "$(dirname "$0")/install-packages.sh" $PKGS
