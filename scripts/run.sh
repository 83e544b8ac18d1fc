#!/bin/sh
# Builds Porthole and runs the service in the foreground (Ctrl-C quits).
# Installs the Debian packages it needs first when they are missing.
# On a desktop session (DISPLAY set) it runs on X11; elsewhere on Qt's
# offscreen platform.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTHOLE_TESTS=OFF
cmake --build build -j"$(nproc)" --target porthole
if [ -z "${QT_QPA_PLATFORM:-}" ]; then
    if [ -n "${DISPLAY:-}" ]; then QT_QPA_PLATFORM=xcb; else QT_QPA_PLATFORM=offscreen; fi
    export QT_QPA_PLATFORM
fi
echo "porthole: starting on the $QT_QPA_PLATFORM platform (ports from LocalServiceConfig.json beside build/porthole, default 33686-33695)"
exec ./build/porthole "$@"
