#!/bin/sh
# Builds the Debian package from a build tree (default: build/, built and
# tested already), installs it with its dependencies, checks what it put where,
# that the installed service runs from its installed path and that the
# autostart entry is there; then removes it (the autostart entry, a conffile,
# stays), purges it, and checks that nothing of it is left.
# Runs as root (or through sudo) on Debian 12; scripts/test.sh calls it after
# the normal build's tests. It refuses to run where a porthole package is
# installed already, so that it never removes one it did not put there.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "check-package: $*" >&2
    exit 1
}

status() {
    dpkg-query -W -f='${db:Status-Status}' porthole 2>/dev/null || true
}

[ "$(status)" = installed ] && fail "a porthole package is installed on this machine already; remove it first"

# dpkg-shlibdeps, which finds the packages of the libraries the service links.
./scripts/install-packages.sh dpkg-dev

out=$(mktemp -d)
cleanup() {
    [ "$(status)" = "" ] || [ "$(status)" = not-installed ] || $SUDO dpkg -P porthole >/dev/null 2>&1 || true
    rm -rf "$out"
}
trap cleanup EXIT

echo "== check-package: cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/porthole_*.deb)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav \
    libqt5core5a libqt5websockets5 libgstreamer1.0-0; do
    case ", $depends," in
    *", $dependency"[\ ,]*) ;;
    *) fail "the package does not depend on $dependency: $depends" ;;
    esac
done

# Exactly these files, nothing else (directories aside).
expected="./etc/xdg/autostart/porthole.desktop
./usr/bin/porthole
./usr/lib/porthole/libslf.so
./usr/lib/porthole/libvideo_control.so
./usr/share/applications/porthole.desktop"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$files" = "$expected" ] || fail "the package holds
$files
instead of
$expected"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/xdg/autostart/porthole.desktop ] ||
    fail "the autostart entry is not the package's conffile"

echo "== check-package: install $(basename "$deb")"
$SUDO apt-get install -y -qq --no-install-recommends "$deb" >"$out/apt.log" 2>&1 ||
    { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "$deb"; } ||
    { cat "$out/apt.log" >&2; fail "the package does not install"; }
[ "$(status)" = installed ] || fail "dpkg does not list porthole as installed"

for f in /usr/bin/porthole /usr/lib/porthole/libvideo_control.so /usr/lib/porthole/libslf.so \
    /usr/share/applications/porthole.desktop /etc/xdg/autostart/porthole.desktop; do
    [ -f "$f" ] || fail "$f is missing"
done
[ -x /usr/bin/porthole ] || fail "/usr/bin/porthole is not executable"
for entry in /usr/share/applications/porthole.desktop /etc/xdg/autostart/porthole.desktop; do
    for line in "[Desktop Entry]" Type=Application Exec=porthole NoDisplay=true X-GNOME-Autostart-enabled=true; do
        grep -qxF "$line" "$entry" || fail "$entry lacks $line"
    done
done
# From PATH, with the X11 platform and no display: it finds its libraries
# beside it and answers without one.
[ "$(command -v porthole)" = /usr/bin/porthole ] || fail "porthole is not /usr/bin/porthole on PATH"
if ldd /usr/bin/porthole | grep -q "not found"; then
    ldd /usr/bin/porthole >&2
    fail "the installed service misses libraries"
fi
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb porthole --version) ||
    fail "porthole --version failed"
[ "$answer" = "porthole $version" ] || fail "porthole --version said '$answer', not 'porthole $version'"

echo "== check-package: remove, then purge"
$SUDO dpkg -r porthole >/dev/null
[ "$(status)" = config-files ] || fail "after dpkg -r porthole is '$(status)', not config-files"
for f in /usr/bin/porthole /usr/lib/porthole /usr/share/applications/porthole.desktop; do
    [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
[ -f /etc/xdg/autostart/porthole.desktop ] || fail "dpkg -r took the autostart entry (a conffile) as well"
$SUDO dpkg -P porthole >/dev/null
[ ! -e /etc/xdg/autostart/porthole.desktop ] || fail "the autostart entry is still there after dpkg -P"
case "$(status)" in
"" | not-installed) ;;
*) fail "after dpkg -P porthole is '$(status)'" ;;
esac
echo "check-package: OK (porthole $version)"
