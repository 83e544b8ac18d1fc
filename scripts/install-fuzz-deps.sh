#!/bin/sh
# Installs the Debian packages the fuzz targets build with, when they are
# missing: clang 14, its sanitizer runtimes and libFuzzer.
set -eu
PKGS="clang-14 libclang-rt-14-dev libfuzzer-14-dev"
exec "$(dirname "$0")/install-packages.sh" $PKGS
