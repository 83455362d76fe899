#!/bin/bash
# scripts/release.sh, run twice with the shipped settings: from the source,
# and later from a copy at another path (with a space in it), under another
# umask. Both must write the same archives byte for byte, and the same
# programs as built; the archives hold the expected entries with fixed modes,
# owners and dates, and no extra ZIP fields; the Windows program in the ZIP
# is the one the Windows test stage built and tested (build/windows,
# installed stripped), with the default icon. Also: a dist/ holding other
# files is left alone, and signing settings reach the Windows build alone.
#
#   release_test.sh SOURCE_DIR
set -u
source_dir=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-release-test.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"

copy="$work/elsewhere/a longer path/source"
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . |
    tar -C "$copy" -xf -

# The entries' date: the last commit's, or the fixed one without a repository.
epoch=315532800
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
    epoch=$(git -C "$source_dir" log -1 --format=%ct)
fi

windows=launcher-1.0.0-win64
native=launcher-1.0.0-linux-x86_64

# release NAME SOURCE UMASK [ARGS...]: runs release.sh; its output in $work/NAME.log.
release() {
    local name=$1 source=$2 mask=$3
    shift 3
    (umask "$mask" && bash "$source/scripts/release.sh" "$@") >"$work/$name.log" 2>&1
}

# A dist/ holding another file is refused before anything is built; the
# native build is configured without the signing settings, which it refuses.
mkdir -p "$copy/dist"
echo keep >"$copy/dist/notes.txt"
touch "$work/cert.pem" "$work/key.pem"
if release refused "$copy" 022 -DLAUNCHER_SIGN_CERT="$work/cert.pem" \
    -DLAUNCHER_SIGN_KEY="$work/key.pem"; then
    fail "a dist/ holding other files is refused" "release.sh succeeded"
else
    contains "a dist/ holding other files is refused, naming them" "$(cat "$work/refused.log")" \
        "holds other files; remove them, or run again with --force"$'\n'"    notes.txt"
    expect "the other files are kept" keep "$(cat "$copy/dist/notes.txt")"
fi

release one "$source_dir" 022 --dist "$work/dist-one" ||
    fail "release.sh from the source" "$(tail -20 "$work/one.log")"
# The copy has no commit: it is given the same date explicitly.
SOURCE_DATE_EPOCH=$epoch release two "$copy" 077 --force ||
    fail "release.sh from the copy, with --force" "$(tail -20 "$work/two.log")"
one=$work/dist-one two=$copy/dist

expect "dist/ holds the archives and their checksums, nothing else" \
    "SHA256SUMS $native.tar.gz $windows.zip" "$(find "$two" -mindepth 1 -printf '%f\n' | sort | xargs)"
for dist in "$one" "$two"; do
    if out=$(cd "$dist" && sha256sum -c SHA256SUMS 2>&1); then
        pass "sha256sum -c passes in $dist"
    else
        fail "sha256sum -c passes in $dist" "$out"
    fi
done
if cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
    pass "the two runs give the same SHA256SUMS"
    sed 's/^/    /' "$one/SHA256SUMS"
else
    fail "the two runs give the same SHA256SUMS" "$(cat "$one/SHA256SUMS" "$two/SHA256SUMS")"
fi
contains "release.sh prints the archive's size and hash" "$(cat "$work/one.log")" \
    "$(stat -c %s "$one/$windows.zip") bytes  sha256 $(sha256sum <"$one/$windows.zip" | cut -d' ' -f1)"
for program in release-windows/launcher/launcher.exe release-native/launcher/launcher; do
    if cmp -s "$source_dir/build/$program" "$copy/build/$program"; then
        pass "the program as built is the same in both runs: $program"
    else
        fail "the program as built is the same in both runs: $program"
    fi
done

# Entries: mode, owner, date and name, in this order. A ZIP holds times in
# steps of two seconds, rounded up.
zip_time=$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)
expect "the ZIP's entries" \
    "-rw-r--r-- $zip_time $windows/README.txt|-rwxr-xr-x $zip_time $windows/launcher.exe|" \
    "$(zipinfo -T "$one/$windows.zip" | awk '$2 == "3.0" { printf "%s %s %s|", $1, $7, $8 }')"
expect "the ZIP's entries carry no extra field (times, user ids)" "" \
    "$(zipinfo -v "$one/$windows.zip" | grep 'length of extra field' | grep -v ' 0 bytes')"
tar_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
expect "the tar.gz's entries" \
    "drwxr-xr-x 0/0 $tar_time $native/|-rw-r--r-- 0/0 $tar_time $native/README.txt|-rwxr-xr-x 0/0 $tar_time $native/launcher|" \
    "$(TZ=UTC tar --full-time --numeric-owner -tvzf "$one/$native.tar.gz" |
        awk '{ printf "%s %s %s %s %s|", $1, $2, $4, $5, $6 }')"

mkdir -p "$work/unpacked"
unzip -q "$one/$windows.zip" -d "$work/unpacked"
tar -C "$work/unpacked" -xzf "$one/$native.tar.gz"
contains "the Windows README gives the address, with Windows line ends" \
    "$(cat "$work/unpacked/$windows/README.txt")" $'    http://downloads.example.com/tarvo2_beta.zip\r'
contains "the native README gives the address" "$(cat "$work/unpacked/$native/README.txt")" \
    "launcher opens this address"

# The program the Windows stage tested, installed stripped as it is shipped.
exe="$work/unpacked/$windows/launcher.exe"
if [ ! -f "$source_dir/build/windows/launcher/launcher.exe" ]; then
    fail "the ZIP's program is the one the Windows stage tested" \
        "no build/windows: run scripts/test-windows.sh first"
elif ! cmake --install "$source_dir/build/windows" --prefix "$work/tested" --strip \
    >"$work/tested.log" 2>&1; then
    fail "the ZIP's program is the one the Windows stage tested" "$(cat "$work/tested.log")"
elif cmp -s "$exe" "$work/tested/launcher.exe"; then
    pass "the ZIP's program is the one the Windows stage tested"
else
    fail "the ZIP's program is the one the Windows stage tested" \
        "build/windows, installed stripped, differs: $(cmp "$exe" "$work/tested/launcher.exe" 2>&1)"
fi

# The default icon: one icon group with the four sizes.
mkdir -p "$work/icons"
wrestool -x --type=14 -o "$work/icons" "$exe" 2>/dev/null
mapfile -t groups < <(find "$work/icons" -type f)
if [ ${#groups[@]} -eq 1 ]; then
    pass "the program holds one icon group"
    expect "the icon has 16, 32, 48 and 256 px" "16 32 48 256" \
        "$(icotool -l "${groups[0]}" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | xargs)"
else
    fail "the program holds one icon group" "$(wrestool -l "$exe")"
fi

checks_done
