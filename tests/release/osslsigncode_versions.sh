#!/bin/bash
# Prints, one a line, the osslsigncode programs the signing tests run: the
# one installed, and the other of the two a Debian 12 deployer may have
# (Debian 12's own 2.5, and the newer one of bookworm-backports), unpacked
# from Debian's archive into DEST without touching the installed packages.
#
#   osslsigncode_versions.sh DEST
set -euo pipefail
dest=$(realpath -m "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$dest"
installed=$(command -v osslsigncode)
echo "$installed"
version=$(dpkg-query -W -f='${Version}' osslsigncode)

# unpack PACKAGE_FILE: its osslsigncode under DEST, printed.
unpack() {
    dpkg-deb -x "$1" "$dest/unpacked"
    echo "$dest/unpacked/usr/bin/osslsigncode"
}
cd "$dest"
if dpkg --compare-versions "$version" ge 2.6; then
    # Debian 12's own, from the indexes the machine already has.
    apt-get download -q "osslsigncode=2.5-4" >"$dest/download.log" 2>&1 ||
        { cat "$dest/download.log" >&2; exit 1; }
    unpack "$dest"/osslsigncode_2.5-4_*.deb
else
    # The newer one, from bookworm-backports, through an APT state of the
    # test's own: the machine's sources and lists are left as they are.
    # The machine's own Debian mirror serves it.
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    mirror=$("$python" -I -c 'import sys; sys.path.insert(0, sys.argv[1])
from release import root
found = root.host_sources()
print(found[0].uri if found else "")' "$repo")
    [ -n "$mirror" ] || { echo "this machine's APT sources name no Debian mirror to take bookworm-backports from" >&2; exit 1; }
    mkdir -p "$dest/apt/lists/partial" "$dest/apt/cache/archives/partial"
    printf 'deb %s bookworm-backports main\n' "$mirror" >"$dest/apt/sources.list"
    apt=(apt-get -q -o Dir::Etc::SourceList="$dest/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$dest/apt/lists" -o Dir::Cache="$dest/apt/cache"
        -o Debug::NoLocking=true -o APT::Sandbox::User=root)
    { "${apt[@]}" update && "${apt[@]}" download osslsigncode/bookworm-backports; } \
        >"$dest/download.log" 2>&1 || { cat "$dest/download.log" >&2; exit 1; }
    unpack "$dest"/osslsigncode_*bpo*_*.deb
fi
