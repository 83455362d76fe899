#!/bin/bash
# A deployer's build: their own address, program name, product name and
# icon; then `cmake --install` and a CPack ZIP, which must hold the program
# (stripped, with the given icon and the names) and a text that says what it
# opens.
#
#   package_test.sh SOURCE_DIR CMAKE CPACK TOOLCHAIN_FILE OBJDUMP WINDRES
set -u
source_dir=$1 cmake=$2 cpack=$3 toolchain=$4 objdump=$5 windres=$6

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-package.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"

address='https://cdn.example.org/builds/tarvo2_beta.zip?from=launcher&v="2"'
build=$work/build
if ! "$cmake" -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLAUNCHER_BUILD_TESTS=OFF \
    -DLAUNCHER_DOWNLOAD_ADDRESS="$address" -DLAUNCHER_OUTPUT_NAME="Tarvo Launcher" \
    -DLAUNCHER_PRODUCT_NAME="Tarvo 2 \"Beta\"" -DLAUNCHER_VERSION=2.1.3 \
    -DLAUNCHER_ICON="$source_dir/tests/win32/test.ico" >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    echo "0 passed, 1 failed"
    exit 1
fi
if ! "$cmake" --build "$build" --target launcher >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "0 passed, 1 failed"
    exit 1
fi

# cmake --install
"$cmake" --install "$build" --prefix "$work/installed" >/dev/null
expect "install: the program and the text, nothing else" \
    "README.txt|Tarvo Launcher.exe|" "$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort | tr '\n' '|')"

# The text says what the program opens, with Windows line ends.
text=$(cat "$work/installed/README.txt")
contains "the text names the program" "$text" "Tarvo Launcher.exe opens this address"
contains "the text gives the address as configured" "$text" "    $address"
contains "the text names the product and version" "$text" 'Tarvo 2 "Beta" 2.1.3'
if grep -q $'\r$' "$work/installed/README.txt" && ! grep -q $'[^\r]$' "$work/installed/README.txt"; then
    pass "the text has Windows line ends"
else
    fail "the text has Windows line ends"
fi

# The program: named, with the icon and the settings in its resources.
program="$work/installed/Tarvo Launcher.exe"
resources=$("$windres" -i "$program" -O rc 2>&1)

# The icon group holds the given .ico's images, each byte for byte: its
# entries are the .ico's (width, height, colours, planes, bits per pixel,
# size), each naming an icon resource that holds the image's bytes.
ico=$source_dir/tests/win32/test.ico
# le FILE OFFSET BYTES: the little-endian number there.
le() { od -An -tu"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }
group=$work/icon_group
wrestool -x --raw --type=14 "$program" >"$group" 2>/dev/null
images=$(le "$ico" 4 2)
expect "the icon group has as many images as the given icon" "$images" "$(le "$group" 4 2 2>/dev/null)"
for ((i = 0; i < images; i++)); do
    ico_entry=$((6 + 16 * i)) group_entry=$((6 + 14 * i))
    expect "icon image $((i + 1)): the group's entry is the given icon's" \
        "$(od -An -tx1 -j $ico_entry -N 12 "$ico")" \
        "$(od -An -tx1 -j $group_entry -N 12 "$group" 2>/dev/null)"
    size=$(le "$ico" $((ico_entry + 8)) 4) offset=$(le "$ico" $((ico_entry + 12)) 4)
    id=$(le "$group" $((group_entry + 12)) 2 2>/dev/null)
    expect "icon image $((i + 1)): the program holds its bytes" \
        "$(tail -c +$((offset + 1)) "$ico" | head -c "$size" | sha256sum)" \
        "$(wrestool -x --raw --type=3 --name="${id:-none}" "$program" 2>/dev/null | sha256sum)"
done
contains "version resource: original file name" "$resources" 'VALUE "OriginalFilename", "Tarvo Launcher.exe"'
contains "version resource: product name" "$resources" 'VALUE "ProductName", "Tarvo 2 ""Beta"""'
contains "version resource: version" "$resources" 'VALUE "ProductVersion", "2.1.3"'
contains "version resource: numeric version" "$resources" 'FILEVERSION 2, 1, 3, 0'
contains "manifest: assembly name without spaces" "$(manifest_of "$resources")" 'name="Tarvo.Launcher" version="2.1.3.0"'

# CPack ZIP
if ! (cd "$build" && "$cpack" -G ZIP >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log"
    fail "cpack makes the ZIP"
fi
zip="$build/package/Tarvo Launcher-2.1.3-win64.zip"
if [ -f "$zip" ]; then
    pass "the ZIP is named after the program, version and system"
    listing=$(cd "$work" && "$cmake" -E tar tf "$zip" | sort | tr '\n' '|')
    expect "the ZIP holds the program and the text" \
        "Tarvo Launcher-2.1.3-win64/README.txt|Tarvo Launcher-2.1.3-win64/Tarvo Launcher.exe|" \
        "$listing"
    mkdir -p "$work/unzipped"
    (cd "$work/unzipped" && "$cmake" -E tar xf "$zip")
    shipped="$work/unzipped/Tarvo Launcher-2.1.3-win64/Tarvo Launcher.exe"
    if "$objdump" -f "$shipped" | grep -qE 'HAS_SYMS|HAS_DEBUG'; then
        fail "the program in the ZIP is stripped" "$("$objdump" -f "$shipped")"
    else
        pass "the program in the ZIP is stripped"
    fi
    echo "sizes: built $(stat -c %s "$build/launcher/Tarvo Launcher.exe") bytes," \
        "shipped (stripped) $(stat -c %s "$shipped") bytes"
else
    fail "the ZIP is named after the program, version and system" "no $zip; got:" \
        "$(ls "$build/package" 2>&1)"
fi

checks_done
