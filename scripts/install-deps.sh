#!/bin/sh
# Installs the Debian packages Porthole needs to build and test, when they are missing.
set -eu
# The X11 backend of the plugin windows builds on xcb and its EWMH, ICCCM,
# XShape and RandR helpers, and on Qt's X11 extras; the X11 tests also use
# Xlib's RandR library.
# The video library plays on GStreamer 1.22 (decoders, parsers, muxers, X
# sinks, PulseAudio output); the test camera is built on gst-rtsp-server;
# the tests play sound into a PulseAudio null sink.
# Page rendering delivers streams over WebRTC: webrtcbin's headers
# (plugins-bad), libnice's to keep ICE on loopback, and its GStreamer plugin.
# dpkg-dev: cpack's Debian package finds its dependencies with dpkg-shlibdeps.
PKGS="build-essential cmake pkg-config dpkg-dev qtbase5-dev libqt5websockets5-dev libhttp-parser-dev zlib1g-dev curl
libqt5x11extras5-dev libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-shape0-dev libxcb-randr0-dev
libx11-dev libxrandr-dev libssl-dev
libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-gl gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils
libgstreamer-plugins-bad1.0-dev libnice-dev gstreamer1.0-nice"
exec "$(dirname "$0")/install-packages.sh" $PKGS
