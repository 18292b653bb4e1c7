#!/bin/sh
# Unpacks the print scheduler (cupsd, cups-exec, mime.types) from Debian's cups-daemon
# package into DEST without installing the package: nothing is registered with dpkg,
# no service is set up or started. The print tests run it privately on a local socket.
#   fetch-cupsd.sh DEST
# The package's version matches the installed client library (libcups2), as the
# scheduler needs. Works as root or not; downloads with apt-get's own client.
set -eu
dest=$1
work="$dest.work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

version=$(dpkg-query -W -f='${Version}' libcups2 2>/dev/null || true)
download() {
    if [ -n "$version" ] && apt-get download -q "cups-daemon=$version" >download.log 2>&1; then
        return 0
    fi
    apt-get download -q cups-daemon >>download.log 2>&1
}
if ! download; then
    if [ "$(id -u)" -eq 0 ]; then
        # A machine whose package lists were never fetched.
        apt-get update -qq >>download.log 2>&1 || true
        download || { cat download.log >&2; echo "fetch-cupsd: cannot download cups-daemon" >&2; exit 1; }
    else
        cat download.log >&2
        echo "fetch-cupsd: cannot download cups-daemon (run apt-get update as root first)" >&2
        exit 1
    fi
fi
dpkg-deb -x cups-daemon_*.deb root

# The libraries the scheduler links come from deps/debian-packages.txt.
missing=$(ldd root/usr/sbin/cupsd | grep 'not found' || true)
if [ -n "$missing" ]; then
    echo "fetch-cupsd: the scheduler lacks libraries (./kestrel deps installs them):" >&2
    echo "$missing" >&2
    exit 1
fi

rm -rf "$dest"
mv root "$dest"
cd ..
rm -rf "$work"
