#!/bin/sh
# Installs the Debian packages that the tests on a real display server run
# with, when they are missing: Xvfb (the X server), openbox (a window
# manager), Chromium (the browser of the end-to-end tests), Firefox ESR (the
# other browser plugin windows are laid over: it counts its window's size in
# other units than Chromium, tests/e2e/placement.e2e.test.mjs; without the
# OpenH264 plug-in, as Debian ships it) and xdotool (moves, zooms and closes
# a browser window as a user would); Weston (a headless Wayland
# compositor), XWayland (the X server beside it) and iproute2 (brings up the
# loopback of the network namespace the Wayland tests run in).
# Without Xvfb the X tests skip, without Weston the Wayland tests; with it,
# they need the others too.
# The client library's tests run on Node.js (the machine's own when it has
# one, else Debian's) and fetch playwright-core and ws from npm on first use.
set -eu
PKGS="xvfb openbox chromium firefox-esr xdotool weston xwayland iproute2"
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || PKGS="$PKGS nodejs npm"
exec "$(dirname "$0")/install-packages.sh" $PKGS
