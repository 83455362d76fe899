#!/bin/bash
# Installs what building and testing need, from Debian's packages.
# Usage: scripts/install-deps.sh [build|test|release|bench|icon]
set -euo pipefail

build_packages=(cmake ninja-build g++ libgtest-dev)
test_packages=(xdg-utils shared-mime-info file)
test_packages+=(libglib2.0-bin libnotify-bin dunst) # gio; the failure notification
test_packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64) # Windows build, under Wine
test_packages+=(xvfb xdotool imagemagick dbus dbus-daemon dbus-bin) # virtual displays, screenshots, private buses
test_packages+=(bsdutils) # script: a terminal for a Windows program's console (tests/win32)
test_packages+=(clang libclang-rt-dev llvm) # sanitizers and libFuzzer (scripts/test-hardening.sh)
test_packages+=(osslsigncode openssl ca-certificates) # signing the Windows program, the roots verify-release.sh trusts
test_packages+=(python3-asn1crypto python3-cryptography mmdebstrap uidmap) # the release tools (release/)
test_packages+=(diffoscope-minimal) # the comparison a failed check offers
test_packages+=(libengine-pkcs11-openssl softhsm2 opensc) # signing with a key on a token, SoftHSM2 standing in for it
# The journey with a real browser (scripts/test-browser.sh)
test_packages+=(firefox-esr fonts-dejavu-core python3 iproute2 util-linux)
build_packages+=(libbenchmark-dev) # the benchmarks build with the default preset
# What scripts/release.sh and scripts/verify-release.sh need: the Windows
# build, signing, and the release tools (release/, a Python package that
# reads signatures with asn1crypto and checks them with cryptography).
release_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 osslsigncode git)
release_packages+=(libengine-pkcs11-openssl) # osslsigncode's PKCS#11 engine: keys on tokens
release_packages+=(python3 python3-asn1crypto python3-cryptography ca-certificates)
release_packages+=(mmdebstrap mount uidmap) # the Debian root a release is built in (uidmap: as a normal user), and made again to check it
test_packages+=(zip unzip icoutils git) # the release archives and the program's icon (tests/release, tests/win32)
test_packages+=(mount) # a private mount namespace, a USB stick, a hidden /proc (tests/posix)
[ "${1:-test}" != icon ] || build_packages+=(librsvg2-bin icoutils) # "icon": what launcher/icon/make_icon.sh runs
[ "${1:-test}" != bench ] || build_packages+=(hyperfine time) # "bench": what scripts/bench.sh runs

packages=("${build_packages[@]}")
case ${1:-test} in
test) packages+=("${test_packages[@]}") ;;
release) packages+=("${release_packages[@]}") ;;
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
