#!/bin/sh
# Builds Porthole and runs the service in the foreground (Ctrl-C quits).
# Installs the Debian packages it needs first when they are missing.
# The service chooses its platform itself: X11 where it can reach an X
# server (plugin windows over the browser), else Qt's offscreen platform
# (a Wayland session without XWayland, no display: pages render the video).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTHOLE_TESTS=OFF
cmake --build build -j"$(nproc)" --target porthole
echo "porthole: starting (ports from LocalServiceConfig.json beside build/porthole, default 33686-33695)"
exec ./build/porthole "$@"
