#!/bin/bash
# scripts/release.sh and scripts/verify-release.sh on two checkouts of one
# commit at different paths (one with a space in it):
# - released in both under different umasks, they write the same archives,
#   BUILDINFO and SHA256SUMS byte for byte, and the same programs as built;
#   BUILDINFO records the commit, the clean tree, the date, the settings
#   (the icon relative to the checkout) and the toolchain's packages;
# - the archives hold the expected entries with fixed modes, owners and
#   dates, and no extra ZIP fields; the Windows program in the ZIP is the one
#   the Windows test stage built and tested (build/windows, installed
#   stripped), with the default icon;
# - a dist/ holding other files is left alone, signing settings reach the
#   Windows build alone, a password given as a setting is refused;
# - a release verifies, signed or not; a changed file, a damaged archive, a
#   missing file, another toolchain, an unknown commit and a tree with
#   uncommitted changes stop verification before anything is built; a
#   release whose files were changed and SHA256SUMS remade is reported
#   with what differs in which archive.
#
#   release_test.sh SOURCE_DIR
# SOURCE_DIR must be a git checkout. Its uncommitted changes, if any, are
# committed in the first checkout only, so that the commit under test is
# the tree under test.
set -u
source_dir=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-release-test.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
. "$(cd "$(dirname "$0")" && pwd)/tree_under_test.sh"
finish() {
    checks_done
    exit
}

# --- Two checkouts of the tree under test, at different paths.
one=$work/one/source
two="$work/elsewhere/a longer path/source"
# The working tree's changes and new files are committed in the first
# checkout alone; the second is a checkout of that commit.
if ! checkout_tree_under_test "$source_dir" "$one" >"$work/clone.log" 2>&1; then
    fail "the source is a git checkout that can be cloned" "$(cat "$work/clone.log")"
    finish
fi
checkout_tree_under_test "$one" "$two" >>"$work/clone.log" 2>&1 || fail "a second checkout" "$(cat "$work/clone.log")"
commit=$(git -C "$one" rev-parse HEAD)
epoch=$(git -C "$one" log -1 --format=%ct)

windows=launcher-1.0.0-win64
native=launcher-1.0.0-linux-x86_64

# release NAME SOURCE UMASK [ARGS...]: runs release.sh; its output in $work/NAME.log.
release() {
    local name=$1 source=$2 mask=$3
    shift 3
    (umask "$mask" && bash "$source/scripts/release.sh" "$@") >"$work/$name.log" 2>&1
}

# --- Refused before anything is built: a dist/ holding another file (with
# signing settings, which the native build must not receive), and a
# password given as a setting.
mkdir -p "$two/dist"
echo keep >"$two/dist/notes.txt"
touch "$work/cert.pem" "$work/key.pem"
if release refused "$two" 022 -DLAUNCHER_SIGN_CERT="$work/cert.pem" \
    -DLAUNCHER_SIGN_KEY="$work/key.pem"; then
    fail "a dist/ holding other files is refused" "release.sh succeeded"
else
    contains "a dist/ holding other files is refused, naming them" "$(cat "$work/refused.log")" \
        "holds other files; remove them, or run again with --force"$'\n'"    notes.txt"
    expect "the other files are kept" keep "$(cat "$two/dist/notes.txt")"
fi
if release password "$two" 022 -DLAUNCHER_SIGN_PASSWORD="hidden-value-$$"; then
    fail "a password given as a setting is refused" "release.sh succeeded"
else
    contains "a password given as a setting is refused" "$(cat "$work/password.log")" \
        "LAUNCHER_SIGN_PASSWORD must not be a setting"
    expect "the refusal does not show the password" "" \
        "$(grep -F "hidden-value-$$" "$work/password.log")"
fi

# --- The same commit and settings, released in both checkouts. The icon is
# named by its path in each checkout: BUILDINFO records it relative to it.
if ! release one "$one" 022 --dist "$work/dist-one" \
    -DLAUNCHER_ICON="$one/launcher/icon/launcher.ico"; then
    fail "release.sh in the first checkout" "$(tail -20 "$work/one.log")"
    finish
fi
release two "$two" 077 --force -DLAUNCHER_ICON="$two/launcher/icon/launcher.ico" ||
    fail "release.sh in the second checkout, with --force" "$(tail -20 "$work/two.log")"
dist_one=$work/dist-one dist_two=$two/dist

expect "dist/ holds the archives, BUILDINFO and SHA256SUMS, nothing else" \
    "BUILDINFO SHA256SUMS $native.tar.gz $windows.zip" \
    "$(find "$dist_two" -mindepth 1 -printf '%f\n' | sort | xargs)"
for dist in "$dist_one" "$dist_two"; do
    if out=$(cd "$dist" && sha256sum -c SHA256SUMS 2>&1); then
        pass "sha256sum -c passes in $dist"
    else
        fail "sha256sum -c passes in $dist" "$out"
    fi
done
contains "SHA256SUMS lists BUILDINFO" "$(cat "$dist_one/SHA256SUMS")" "  BUILDINFO"
if cmp -s "$dist_one/SHA256SUMS" "$dist_two/SHA256SUMS"; then
    pass "the two checkouts give the same SHA256SUMS, BUILDINFO included"
    sed 's/^/    /' "$dist_one/SHA256SUMS"
else
    fail "the two checkouts give the same SHA256SUMS, BUILDINFO included" \
        "$(diff "$dist_one/SHA256SUMS" "$dist_two/SHA256SUMS")" \
        "$(diff "$dist_one/BUILDINFO" "$dist_two/BUILDINFO")"
fi
contains "release.sh prints the archive's size and hash" "$(cat "$work/one.log")" \
    "$(stat -c %s "$dist_one/$windows.zip") bytes  sha256 $(sha256sum <"$dist_one/$windows.zip" | cut -d' ' -f1)"
for program in release-windows/launcher/launcher.exe release-native/launcher/launcher; do
    if cmp -s "$one/build/$program" "$two/build/$program"; then
        pass "the program as built is the same in both checkouts: $program"
    else
        fail "the program as built is the same in both checkouts: $program"
    fi
done

# --- BUILDINFO: what was built and how, nothing of where.
buildinfo=$(cat "$dist_one/BUILDINFO")
echo "BUILDINFO:"
sed 's/^/    /' <<<"$buildinfo"
contains "BUILDINFO: the commit" "$buildinfo" "source-commit: $commit"
contains "BUILDINFO: the tree was clean" "$buildinfo" "source-tree: clean"
contains "BUILDINFO: the entries' date" "$buildinfo" \
    "entry-date: $epoch ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
contains "BUILDINFO: the icon, relative to the checkout" "$buildinfo" \
    "setting: LAUNCHER_ICON=launcher/icon/launcher.ico"
contains "BUILDINFO: unsigned" "$buildinfo" "signed: no"
expect "BUILDINFO holds no path of the checkout or the build" "" \
    "$(grep -F -e "$work" -e "$source_dir" <<<"$buildinfo")"
# Each package of the toolchain, with the version installed here: by name
# where it has one name, by pattern where the name carries GCC's version.
for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev cmake ninja-build zip tar gzip osslsigncode; do
    contains "BUILDINFO: $package's version" "$buildinfo" \
        "package: $package $(dpkg-query -W -f='${Version}' "$package")"
done
for pattern in 'g\+\+-[0-9]+' 'libstdc\+\+-[0-9]+-dev(:[a-z0-9]+)?' 'binutils-x86-64-linux-gnu' \
    'libc6-dev(:[a-z0-9]+)?'; do
    if grep -qE "^package: $pattern [^ ]+$" <<<"$buildinfo"; then
        pass "BUILDINFO: a package $pattern with its version"
    else
        fail "BUILDINFO: a package $pattern with its version"
    fi
done

# --- The archives' entries: mode, owner, date and name, in this order. A
# ZIP holds times in steps of two seconds, rounded up.
zip_time=$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)
expect "the ZIP's entries" \
    "-rw-r--r-- $zip_time $windows/README.txt|-rwxr-xr-x $zip_time $windows/launcher.exe|" \
    "$(zipinfo -T "$dist_one/$windows.zip" | awk '$2 == "3.0" { printf "%s %s %s|", $1, $7, $8 }')"
expect "the ZIP's entries carry no extra field (times, user ids)" "" \
    "$(zipinfo -v "$dist_one/$windows.zip" | grep 'length of extra field' | grep -v ' 0 bytes')"
tar_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
expect "the tar.gz's entries" \
    "drwxr-xr-x 0/0 $tar_time $native/|-rw-r--r-- 0/0 $tar_time $native/README.txt|-rwxr-xr-x 0/0 $tar_time $native/launcher|" \
    "$(TZ=UTC tar --full-time --numeric-owner -tvzf "$dist_one/$native.tar.gz" |
        awk '{ printf "%s %s %s %s %s|", $1, $2, $4, $5, $6 }')"

mkdir -p "$work/unpacked"
unzip -q "$dist_one/$windows.zip" -d "$work/unpacked"
tar -C "$work/unpacked" -xzf "$dist_one/$native.tar.gz"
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

# --- A signed release, from the first checkout's build, with a throwaway
# certificate whose key has a password: BUILDINFO names the signing
# settings given, without their values, and holds no password.
secrets=$work/secrets
mkdir -p "$secrets"
password="release $(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
if ! PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 \
    -subj "/CN=Launcher Release Test" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$secrets/signer.key" -out "$secrets/signer.pem" -passout env:PASSWORD \
    >"$work/openssl.log" 2>&1; then
    fail "openssl makes the test certificate" "$(cat "$work/openssl.log")"
fi
if LAUNCHER_SIGN_PASSWORD=$password release signed "$one" 022 --dist "$work/dist-signed" \
    -DLAUNCHER_SIGN_CERT="$secrets/signer.pem" -DLAUNCHER_SIGN_KEY="$secrets/signer.key"; then
    pass "a signed release"
    signed_record=$(cat "$work/dist-signed/BUILDINFO")
    contains "BUILDINFO of a signed release: signed, and the settings named" "$signed_record" \
        $'signed: yes\nsigning-setting: LAUNCHER_SIGN_CERT\nsigning-setting: LAUNCHER_SIGN_KEY'
    expect "BUILDINFO of a signed release: no key's path, no password" "" \
        "$(grep -F -e "$secrets" -e "$password" <<<"$signed_record")"
    expect "the password is in no file of the release and not in release.sh's output" "" \
        "$(grep -rlF -e "$password" "$work/dist-signed" "$work/signed.log")"
else
    fail "a signed release" "$(tail -20 "$work/signed.log")"
fi

# --- A release from a checkout with a file that is not committed.
echo draft >"$one/notes.txt"
release dirty "$one" 022 --dist "$work/dist-dirty" ||
    fail "a release with uncommitted changes" "$(tail -20 "$work/dirty.log")"
rm -f "$one/notes.txt"
contains "BUILDINFO says the tree was not clean" "$(cat "$work/dist-dirty/BUILDINFO" 2>&1)" \
    "source-tree: modified"
contains "release.sh says that such a release cannot be checked" "$(cat "$work/dirty.log")" \
    "changes that are not committed"

# --- verify-release.sh, run from the first checkout (it holds the commit)
# under another umask; its temporary files in a folder of the test's.
mkdir -p "$work/tmp"
# verify NAME DIR [ARGS...]: runs verify-release.sh; its output in $work/NAME.log,
# its status in $verify_status.
verify() {
    local name=$1 dir=$2
    shift 2
    (umask 077 && TMPDIR=$work/tmp bash "$one/scripts/verify-release.sh" "$@" "$dir") \
        >"$work/$name.log" 2>&1
    verify_status=$?
}
# rehash DIR: SHA256SUMS made anew for DIR's files.
rehash() { (cd "$1" && sha256sum -- "$windows.zip" "$native.tar.gz" BUILDINFO >SHA256SUMS); }
# flip FILE OFFSET: changes the byte at OFFSET.
flip() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf '%b' "\\0$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
gcc_line=$(grep -E '^package: g\+\+-[0-9]+ ' <<<"$buildinfo")
gcc=${gcc_line#package: } gcc=${gcc%% *}
# mutate CASE DIR: DIR, a copy of the first release, changed as CASE says.
mutate() {
    cp -r "$dist_one" "$2"
    case $1 in
    "one byte changed in the ZIP") flip "$2/$windows.zip" 1000 ;;
    "a damaged ZIP that matches SHA256SUMS") flip "$2/$windows.zip" 1000 && rehash "$2" ;;
    "a missing archive") rm "$2/$native.tar.gz" ;;
    "another GCC in BUILDINFO")
        sed -i "s/^package: $gcc .*/package: $gcc 99.1-1/" "$2/BUILDINFO" && rehash "$2" ;;
    "a setting that is not the project's")
        echo "setting: CMAKE_CXX_COMPILER_LAUNCHER=touch;$work/launched" >>"$2/BUILDINFO" &&
            rehash "$2" ;;
    "an unknown commit in BUILDINFO" | "another GCC and an unknown commit, --anyway")
        sed -i "s/^source-commit: .*/source-commit: $(printf 'e%.0s' {1..40})/" "$2/BUILDINFO"
        [ "$1" = "an unknown commit in BUILDINFO" ] ||
            sed -i "s/^package: $gcc .*/package: $gcc 99.1-1/" "$2/BUILDINFO"
        rehash "$2"
        ;;
    esac
}
# Stopped before anything is built, with status 1.
# CASE|ARGS|WHAT THE OUTPUT SAYS (";"-separated)
stops=(
    "one byte changed in the ZIP||not verified;files do not match SHA256SUMS;    $windows.zip"
    "a damaged ZIP that matches SHA256SUMS||cannot verify;$windows.zip is damaged, although it matches SHA256SUMS: it cannot be read"
    "a missing archive||cannot verify;files listed in SHA256SUMS are missing;    $native.tar.gz"
    "another GCC in BUILDINFO||toolchain is not the one;$gcc: 99.1-1 in BUILDINFO, $(dpkg-query -W -f='${Version}' "$gcc" 2>&1) here;--anyway"
    "a setting that is not the project's||does not pass on to a build: CMAKE_CXX_COMPILER_LAUNCHER"
    "an unknown commit in BUILDINFO||is not in the repository"
    "another GCC and an unknown commit, --anyway|--anyway|Going on anyway;$gcc: 99.1-1 in BUILDINFO;is not in the repository"
)
for case in "${stops[@]}"; do
    IFS='|' read -r label args says <<<"$case"
    dir="$work/mutated-${label//[^A-Za-z0-9]/-}"
    mutate "$label" "$dir"
    verify check "$dir" ${args:+"$args"}
    output=$(cat "$work/check.log")
    expect "$label: status 1" 1 "$verify_status"
    IFS=';' read -r -a texts <<<"$says"
    for text in "${texts[@]}"; do
        contains "$label: says \"$text\"" "$output" "$text"
    done
    expect "$label: nothing is rebuilt" "" "$(grep -F Rebuilding <<<"$output")"
done
verify verify-dirty "$work/dist-dirty"
expect "a release with uncommitted changes: status 1" 1 "$verify_status"
contains "a release with uncommitted changes: said before anything is built" \
    "$(cat "$work/verify-dirty.log")" "built from a checkout with uncommitted changes"
expect "a release with uncommitted changes: nothing is rebuilt" "" \
    "$(grep -F Rebuilding "$work/verify-dirty.log")"

# Rebuilt and compared: the release and the signed release verify.
verify verified "$dist_one"
expect "a release verifies: status 0" 0 "$verify_status"
contains "a release verifies" "$(cat "$work/verified.log")" \
    "verified: $dist_one: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds"
contains "an unsigned release says so" "$(cat "$work/verified.log")" \
    "signed by: nobody: the release is unsigned"
expect "verification leaves no work tree and no temporary file" \
    "1 " "$(git -C "$one" worktree list | wc -l) $(ls -A "$work/tmp")"
if [ -d "$work/dist-signed" ]; then
    verify verified-signed "$work/dist-signed"
    expect "a signed release verifies: status 0" 0 "$verify_status"
    contains "a signed release verifies, its signature put on the rebuilt program" \
        "$(cat "$work/verified-signed.log")" \
        "the Windows program in $windows.zip: the release's signature put on the rebuilt program, and the whole ZIP compared"
    contains "a signed release names its signer" "$(cat "$work/verified-signed.log")" \
        "signed by: CN = Launcher Release Test, SHA-256 "
    sed 's/^/    /' "$work/verified-signed.log"
fi

# A signed release whose program was changed in the ZIP and whose README was
# changed in the tar.gz, SHA256SUMS made anew: both named, with the file.
if [ -d "$work/dist-signed" ]; then
    changed=$work/changed
    cp -r "$work/dist-signed" "$changed"
    mkdir -p "$work/repack"
    unzip -q "$changed/$windows.zip" "$windows/launcher.exe" -d "$work/repack"
    flip "$work/repack/$windows/launcher.exe" 100000
    (cd "$work/repack" && zip -q "$changed/$windows.zip" "$windows/launcher.exe")
    tar -C "$work/repack" -xzf "$changed/$native.tar.gz"
    echo "changed" >>"$work/repack/$native/README.txt"
    tar -C "$work/repack" -czf "$changed/$native.tar.gz" "$native"
    rehash "$changed"
    verify changed "$changed"
    output=$(cat "$work/changed.log")
    expect "changed files: status 1" 1 "$verify_status"
    contains "changed files: not verified" "$output" "not verified: $changed is not what commit"
    contains "changed files: the program in the ZIP, with the release's signature" "$output" \
        "$windows.zip differs from the rebuild:"$'\n'"        \"$windows/launcher.exe\" differs (compared with the release's signature on the rebuilt program)"
    contains "changed files: the README in the tar.gz" "$output" \
        "$native.tar.gz differs from the rebuild:"$'\n'"        \"$native/README.txt\" differs"
fi

finish
