#!/bin/bash
# Prints, one a line, the osslsigncode programs the signing tests run: the
# one installed, and the other of the two a Debian 12 deployer may have
# (Debian 12's own 2.5, and the newer one of bookworm-backports), unpacked
# from Debian's archive into DEST without touching the installed packages.
#
#   osslsigncode_versions.sh DEST
set -euo pipefail
dest=$(realpath -m "$1")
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
    mkdir -p "$dest/apt/lists/partial" "$dest/apt/cache/archives/partial"
    printf 'deb http://deb.debian.org/debian bookworm-backports main\n' >"$dest/apt/sources.list"
    apt=(apt-get -q -o Dir::Etc::SourceList="$dest/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$dest/apt/lists" -o Dir::Cache="$dest/apt/cache"
        -o Debug::NoLocking=true -o APT::Sandbox::User=root)
    { "${apt[@]}" update && "${apt[@]}" download osslsigncode/bookworm-backports; } \
        >"$dest/download.log" 2>&1 || { cat "$dest/download.log" >&2; exit 1; }
    unpack "$dest"/osslsigncode_*bpo*_*.deb
fi
