#!/bin/bash
# Byte-for-byte reproducible programs: the same source built twice with the
# same settings gives the same bytes, although the second build runs later,
# from a copy of the source at another path (with a space in it), into
# another build directory and with SOURCE_DATE_EPOCH set. Checked for the
# Windows program as built and as installed stripped (the unsigned program
# that is shipped, and signed), and for the native program. Prints the
# SHA-256 of each.
#
#   reproducible_test.sh SOURCE_DIR
set -u
source_dir=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-reproducible.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"

copy="$work/elsewhere/a longer path/source"
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -

# build NAME SOURCE [CMAKE_ARGS...]: configures and builds the launcher
# program alone into $work/NAME; installs it stripped into $work/NAME-installed.
build() {
    local name=$1 source=$2
    shift 2
    if cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_WARNINGS_AS_ERRORS=ON "$@" >"$work/$name.log" 2>&1 &&
        cmake --build "$work/$name" --target launcher >>"$work/$name.log" 2>&1 &&
        cmake --install "$work/$name" --prefix "$work/$name-installed" --strip \
            >>"$work/$name.log" 2>&1; then
        return 0
    fi
    fail "$name builds" "$(tail -20 "$work/$name.log")"
    return 1
}

# same LABEL FILE_ONE FILE_TWO
same() {
    if cmp -s "$2" "$3"; then
        pass "$1: byte-identical"
        echo "    sha256 $(sha256sum <"$2" | cut -d' ' -f1)  $(stat -c %s "$2") bytes"
    else
        fail "$1: byte-identical" "$(cmp -l "$2" "$3" 2>&1 | wc -l) bytes differ;" \
            "first: $(cmp "$2" "$3" 2>&1)"
    fi
}

windows_toolchain=cmake/mingw-w64-x86_64.cmake
if build windows-one "$source_dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/$windows_toolchain" &&
    SOURCE_DATE_EPOCH=1700000000 build windows-two "$copy" \
        -DCMAKE_TOOLCHAIN_FILE="$copy/$windows_toolchain"; then
    same "Windows launcher.exe as built" "$work/windows-one/launcher/launcher.exe" \
        "$work/windows-two/launcher/launcher.exe"
    same "Windows launcher.exe installed stripped (the unsigned program shipped)" \
        "$work/windows-one-installed/launcher.exe" "$work/windows-two-installed/launcher.exe"
fi

if build native-one "$source_dir" && SOURCE_DATE_EPOCH=1700000000 build native-two "$copy"; then
    same "native launcher as built" "$work/native-one/launcher/launcher" \
        "$work/native-two/launcher/launcher"
fi

checks_done
