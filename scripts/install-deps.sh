#!/bin/bash
# Installs what building and testing need, from Debian's packages.
# Usage: scripts/install-deps.sh [build|test|release|release-host|bench|icon]
set -euo pipefail

build_packages=(cmake ninja-build g++ libgtest-dev)
test_packages=(xdg-utils shared-mime-info file)
test_packages+=(libglib2.0-bin libnotify-bin dunst) # gio; the failure notification
test_packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64) # Windows build, under Wine
test_packages+=(xvfb xdotool imagemagick dbus dbus-daemon dbus-bin) # virtual displays, screenshots, private buses
test_packages+=(bsdutils) # script: a terminal for a Windows program's console (tests/win32)
test_packages+=(clang libclang-rt-dev llvm) # sanitizers and libFuzzer (scripts/test-hardening.sh)
test_packages+=(osslsigncode openssl ca-certificates) # signing the Windows program, the roots verify-release.sh trusts
test_packages+=(python3-asn1crypto python3-cryptography mmdebstrap uidmap bubblewrap) # the release tools (release/)
test_packages+=(gpg) # signing the release tools' test archive (tests/release/archive_fixture.py)
test_packages+=(diffoscope-minimal) # the comparison a failed check offers
test_packages+=(libengine-pkcs11-openssl softhsm2 opensc) # signing with a key on a token, SoftHSM2 standing in for it
# The journey with a real browser: Firefox ESR and Chromium are installed
# here, never started here; scripts/test-browser.sh starts them, only inside
# an empty network namespace (unshare --net), as they contact public hosts on
# their own. certutil (libnss3-tools) makes their profiles trust its CA.
test_packages+=(firefox-esr chromium libnss3-tools fonts-dejavu-core python3 iproute2 util-linux)
build_packages+=(libbenchmark-dev) # the benchmarks build with the default preset
# What scripts/release.sh and scripts/verify-release.sh need on this
# machine: the release tools (release/, a Python package that reads
# signatures with asn1crypto and checks them with cryptography), git, the
# Debian root the programs are built in (mmdebstrap; apt, which reads its
# sources first, and Debian's archive keyring, which it trusts alone;
# uidmap as a normal user; bubblewrap, which the build and mmdebstrap run
# in), and signing. The compilers are the root's, not this machine's.
release_packages=(python3 python3-asn1crypto python3-cryptography ca-certificates git)
release_packages+=(mmdebstrap apt debian-archive-keyring mount uidmap bubblewrap util-linux)
release_packages+=(osslsigncode openssl libengine-pkcs11-openssl) # signing the program and SHA256SUMS; keys on tokens (PKCS#11)
# "release-host": a release built with this machine's own toolchain (--on-host).
release_host_packages=("${build_packages[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
test_packages+=(zip unzip icoutils git) # the release archives and the program's icon (tests/release, tests/win32)
test_packages+=(mount) # a private mount namespace, a USB stick, a hidden /proc (tests/posix)
[ "${1:-test}" != icon ] || build_packages+=(librsvg2-bin optipng icoutils) # "icon": what launcher/icon/make_icon.sh runs
[ "${1:-test}" != bench ] || build_packages+=(hyperfine time strace g++-mingw-w64-x86-64-posix) # "bench": what scripts/bench.sh runs

case ${1:-test} in
test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
release) packages=("${release_packages[@]}") ;;
release-host) packages=("${release_packages[@]}" "${release_host_packages[@]}") ;;
*) packages=("${build_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
