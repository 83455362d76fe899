#!/bin/bash
# scripts/release.sh and scripts/verify-release.sh on the shared fixture
# (fixture.sh) and one more checkout of its commit, at another path (with a
# space in it):
# - released there in a Debian root under another umask, it gives the
#   fixture's archives, BUILDINFO and SHA256SUMS byte for byte; BUILDINFO
#   records the commit, the clean tree, the date, the icon relative to the
#   checkout, the root (suite, indexes, every package: the compilers and
#   the kernel headers among them); the archives hold the expected entries
#   with fixed modes, owners and dates;
# - a dist/ holding other files is left alone, a password or a setting a
#   checker could not rebuild with is refused before anything is built;
# - the release's end names each file with its size and SHA-256, configure's
#   warning of a plain-http address, an unsigned program, a commit on no
#   remote branch and in no tag, the change not committed; a signing that
#   fails leaves the release folder as it was, --force or not; each
#   archive's README tells how to start the program on its own platform;
# - --on-host builds with this machine's toolchain, from a checkout with a
#   file not committed: BUILDINFO says so and records the host's packages,
#   and its Windows program is the one the Windows test stage built and
#   tested; verify-release.sh refuses it before building, and with
#   --anyway rebuilds it on the host and names the one line that differs;
# - verify-release.sh: the signed release verified end to end (the
#   fixture's rebuild, made with no network at all: its root came from the
#   cache), the unsigned one against that rebuild; a changed file, a
#   damaged archive, a missing file, a recorded version the package source
#   lacks, a setting that is not the project's, an unknown commit stop
#   verification before anything is built; a release whose files were
#   changed and SHA256SUMS remade is reported down to the entry, the byte
#   and the section; a release with another address verifies naming it,
#   and its rebuild, kept, serves no release of another record.
#
#   release_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
source_dir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-release-test.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/../support/checks.sh"
. "$here/tree_under_test.sh"
finish() {
    checks_done
    exit
}

one=$fixture/source
two="$work/elsewhere/a longer path/source"
if ! checkout_tree_under_test "$one" "$two" >"$work/clone.log" 2>&1; then
    fail "a second checkout of the commit under test" "$(cat "$work/clone.log")"
    finish
fi
commit=$(git -C "$one" rev-parse HEAD)
epoch=$(git -C "$one" log -1 --format=%ct)
windows=launcher-1.0.0-win64
native=launcher-1.0.0-linux-x86_64
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# release NAME SOURCE UMASK [ARGS...]: runs release.sh; its output in $work/NAME.log.
release() {
    local name=$1 source=$2 mask=$3
    shift 3
    (umask "$mask" && cd "$source" && bash scripts/release.sh "$@") >"$work/$name.log" 2>&1
}

# --- Refused before anything is built.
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
# CASE|SETTING|WHAT IT SAYS|THE DOCS' QUOTE OF IT
refusals=(
    "a password given as a setting|-DLAUNCHER_SIGN_PASSWORD=hidden-value-$$|LAUNCHER_SIGN_PASSWORD must not be a setting|"
    "a setting a checker would not pass on|-DCMAKE_CXX_FLAGS=-O0|CMAKE_CXX_FLAGS is not one of the project's settings, so a checker could not rebuild the release with it|release-refused-setting"
    "an icon outside the checkout|-DLAUNCHER_ICON=$work/cert.pem|is outside the checkout, so a checker's clone of the commit could not rebuild with it|"
    "an icon the commit does not track|-DLAUNCHER_ICON=dist/notes.txt|is not a file the commit tracks|"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r label setting says quote <<<"$case"
    release refusal "$two" 022 "$setting"
    status=$?
    expect "$label: refused, status 2" 2 "$status"
    contains "$label: says why" "$(cat "$work/refusal.log")" "$says"
    [ -z "$quote" ] || check_quote "$quote" "$(cat "$work/refusal.log")"
    expect "$label: nothing is built" "" "$(grep -e Building -e hidden-value "$work/refusal.log")"
done

# A release folder that holds a release is not given another made
# otherwise: refused before anything is built, and left as it was.
held=$work/held
cp -r "$fixture/unsigned" "$held"
before=$(cd "$held" && sha256sum -- * | xargs)
release other-address "$two" 022 --dist "$held" -DLAUNCHER_ICON=launcher/icon/launcher.ico \
    -DLAUNCHER_DOWNLOAD_ADDRESS=https://cdn.example.org/builds/tarvo2_beta.zip
status=$?
echo "release.sh with another address into a folder that holds a release:"
sed 's/^/    /' "$work/other-address.log"
expect "another address into a folder that holds a release: refused, status 1" 1 "$status"
contains "another address into a folder that holds a release: the setting named" \
    "$(cat "$work/other-address.log")" \
    "$held holds a release made otherwise, which this one would replace:
    now:   setting: LAUNCHER_DOWNLOAD_ADDRESS=https://cdn.example.org/builds/tarvo2_beta.zip
Give another --dist, or run again with --force to replace it."
check_quote release-refused-dist "$(cat "$work/other-address.log")" "/…/dist" "$held"
expect "another address into a folder that holds a release: the release is left as it was" \
    "$before" "$(cd "$held" && sha256sum -- * | xargs)"
expect "another address into a folder that holds a release: nothing is built" "" \
    "$(grep -e Building "$work/other-address.log")"

# --- The same commit and settings, released in the second checkout under
# another umask: the fixture's bytes. Its HOME is inside it, as some CI
# runners set, with the root cache there (a link to the shared one, so that
# nothing is downloaded): the tools' own files are no change of the
# checkout. No remote branch holds its commit.
mkdir -p "$two/home/.cache"
ln -s "${XDG_CACHE_HOME:-$HOME/.cache}/launcher-release" "$two/home/.cache/launcher-release"
git -C "$two" for-each-ref --format='%(refname)' refs/remotes | xargs -r -n1 git -C "$two" update-ref -d
HOME=$two/home XDG_CACHE_HOME='' release two "$two" 077 --force \
    -DLAUNCHER_ICON="$two/launcher/icon/launcher.ico" ||
    fail "release.sh in the second checkout, with --force" "$(tail -20 "$work/two.log")"
contains "a commit on no remote branch: said, with the commit" "$(cat "$work/two.log")" \
    "Commit $commit is on no remote branch and in no tag, so a stranger could not fetch it to check this release"
echo "release.sh in the second checkout, its end:"
sed -n '/^Entry dates: /,$p' "$work/two.log" | sed 's/^/    /'
contains "configure's warning of the plain-http address ends the release, on one line" "$(cat "$work/two.log")" \
    "Configure warned (both programs): LAUNCHER_DOWNLOAD_ADDRESS \"http://downloads.example.com/tarvo2_beta.zip\" is plain http: on downloads.example.com. Chromium-based browsers (Chrome, Edge and most others) block such a download as \"Insecure download blocked\""
contains "an unsigned release says so, and what it means" "$(cat "$work/two.log")" \
    "The Windows program is unsigned: Windows tells players that its publisher is unknown"
check_quote release-end "$(cat "$work/two.log")" 1165b25a96cebb1e493cc8807c8a1e6e74e00a81 "$commit" \
    "2026-12-17 15:16:32 UTC" "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')"
dist_one=$fixture/unsigned dist_two=$two/dist
if [ ! -f "$dist_one/SHA256SUMS" ]; then
    fail "the fixture's unsigned release" "$(tail -20 "$fixture/logs/unsigned.log")"
    finish
fi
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
if cmp -s "$dist_one/SHA256SUMS" "$dist_two/SHA256SUMS"; then
    pass "the two checkouts give the same SHA256SUMS, BUILDINFO included"
    sed 's/^/    /' "$dist_one/SHA256SUMS"
else
    fail "the two checkouts give the same SHA256SUMS, BUILDINFO included" \
        "$(diff "$dist_one/SHA256SUMS" "$dist_two/SHA256SUMS")" \
        "$(diff "$dist_one/BUILDINFO" "$dist_two/BUILDINFO")"
fi
for name in "$windows.zip" "$native.tar.gz" BUILDINFO SHA256SUMS; do
    contains "release.sh prints $name with its size and hash" "$(cat "$work/two.log")" \
        "$(printf '  %-48s %9d bytes  sha256 %s' "$name" "$(stat -c %s "$dist_two/$name")" \
            "$(sha256sum <"$dist_two/$name" | cut -d' ' -f1)")"
done
contains "the second release found its root in the cache" "$(cat "$work/two.log")" \
    "Using the bookworm root made earlier from the same package indexes"

# --- BUILDINFO: what was built and how, nothing of where.
buildinfo=$(cat "$dist_one/BUILDINFO")
echo "BUILDINFO (its package lines shortened):"
grep -v '^package: ' <<<"$buildinfo" | sed 's/^/    /'
echo "    package: ... ($(grep -c '^package: ' <<<"$buildinfo") lines)"
contains "BUILDINFO: its format" "$buildinfo" "format: 2"
contains "BUILDINFO: the commit" "$buildinfo" "source-commit: $commit"
contains "BUILDINFO: the tree was clean" "$buildinfo" "source-tree: clean"
contains "BUILDINFO: the entries' date" "$buildinfo" \
    "entry-date: $epoch ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
contains "BUILDINFO: the icon, relative to the checkout" "$buildinfo" \
    "setting: LAUNCHER_ICON=launcher/icon/launcher.ico"
contains "BUILDINFO: unsigned" "$buildinfo" "signed: no"
contains "BUILDINFO: built in a root of the project's suite" "$buildinfo" "build: root debian bookworm"
for suite in bookworm bookworm-security bookworm-updates; do
    if grep -qE "^index: $suite [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z$" <<<"$buildinfo"; then
        pass "BUILDINFO: the $suite index and its date"
    else
        fail "BUILDINFO: the $suite index and its date" "in: $buildinfo"
    fi
done
for pattern in 'g\+\+-12' 'gcc-mingw-w64-x86-64-posix' 'binutils-mingw-w64-x86-64' 'mingw-w64-x86-64-dev' \
    'cmake' 'ninja-build' 'libc6-dev' 'linux-libc-dev' 'python3\.11-minimal' 'zlib1g' 'dpkg' 'base-files'; do
    if grep -qE "^package: $pattern [^ ]+ (amd64|all)$" <<<"$buildinfo"; then
        pass "BUILDINFO: the root's $pattern with its version"
    else
        fail "BUILDINFO: the root's $pattern with its version"
    fi
done
# The docs' example: its commit and date this run's; the indexes' dates and
# the packages' versions the mirror's of the day.
check_quote buildinfo-example "$buildinfo" 1165b25a96cebb1e493cc8807c8a1e6e74e00a81 "$commit" \
    "1797520592 (2026-12-17 15:16:32 UTC)" "$epoch ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))" \
    2026-07-11T10:16:37Z … 2026-12-15T21:13:19Z … 2026-12-16T02:14:39Z … \
    12.4+deb12u15 … 3.6.1 … 12.2.0-14+deb12u1+25.2+b1 … 1:1.2.13.dfsg-1 …
expect "BUILDINFO holds no path of the checkout or the build" "" \
    "$(grep -F -e "$work" -e "$source_dir" -e "$fixture" <<<"$buildinfo")"

# --- The archives' entries: mode, owner, date and name, in this order. A
# ZIP holds times in steps of two seconds, rounded up.
zip_time=$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)
expect "the ZIP's entries" \
    "-rw-r--r-- $zip_time $windows/README.txt|-rwxr-xr-x $zip_time $windows/launcher.exe|" \
    "$(zipinfo -T "$dist_one/$windows.zip" | awk '$2 == "2.0" || $2 == "3.0" { printf "%s %s %s|", $1, $7, $8 }')"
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
contains "the Windows README says how to start it there" "$(cat "$work/unpacked/$windows/README.txt")" \
    "Double-click it: the browser opens the address"
contains "the native README says how to start it there" "$(cat "$work/unpacked/$native/README.txt")" \
    'Start it from a terminal, as "./launcher" in the folder that holds it'
expect "each README speaks of its own platform alone" "" \
    "$(grep -il -e terminal "$work/unpacked/$windows/README.txt"; grep -il -e windows -e double-click "$work/unpacked/$native/README.txt")"
exe="$work/unpacked/$windows/launcher.exe"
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

# --- The signed release: BUILDINFO names the signing settings given,
# without their values, and holds no password.
if [ -f "$fixture/signed/BUILDINFO" ]; then
    signed_record=$(cat "$fixture/signed/BUILDINFO")
    contains "BUILDINFO of a signed release: signed, and the settings named" "$signed_record" \
        $'signed: yes\nsigning-setting: LAUNCHER_SIGN_CERT\nsigning-setting: LAUNCHER_SIGN_KEY'
    password=$(cat "$fixture/secrets/password")
    expect "BUILDINFO of a signed release: no key's path, no password" "" \
        "$(grep -F -e "$fixture/secrets" -e "$password" <<<"$signed_record")"
    expect "the password is in no file of the release and not in release.sh's output" "" \
        "$(grep -rlF -e "$password" "$fixture/signed" "$fixture/logs/signed.log")"
    contains "release.sh says how the signature stands" "$(cat "$fixture/logs/signed.log")" \
        "ends at CN = Launcher Release Test, not among this machine's roots (Windows decides)"
    check_quote release-signed "$(cat "$fixture/logs/signed.log")"
    contains "release.sh prints SHA256SUMS.p7s with its size and hash" "$(cat "$fixture/logs/signed.log")" \
        "$(printf '  %-48s %9d bytes  sha256 %s' SHA256SUMS.p7s "$(stat -c %s "$fixture/signed/SHA256SUMS.p7s")" \
            "$(sha256sum <"$fixture/signed/SHA256SUMS.p7s" | cut -d' ' -f1)")"
    expect "a signed release is not said unsigned" "" "$(grep -F 'is unsigned' "$fixture/logs/signed.log")"
    # SHA256SUMS.p7s: what a player on Linux checks with openssl, against
    # the fingerprint the deployer publishes.
    if cms=$(openssl cms -verify -binary -inform DER -in "$fixture/signed/SHA256SUMS.p7s" \
        -content "$fixture/signed/SHA256SUMS" -noverify -signer "$work/sums-signer.pem" -out /dev/null 2>&1); then
        pass "the signed release's SHA256SUMS.p7s verifies with openssl: $cms"
        expect "SHA256SUMS.p7s is signed by the program's signer" \
            "$(openssl x509 -in "$fixture/secrets/signer.pem" -noout -fingerprint -sha256)" \
            "$(openssl x509 -in "$work/sums-signer.pem" -noout -fingerprint -sha256)"
    else
        fail "the signed release's SHA256SUMS.p7s verifies with openssl" "$cms"
    fi
else
    fail "the fixture's signed release" "$(tail -20 "$fixture/logs/signed.log")"
fi

# --- With this machine's toolchain, from a checkout with a file that is not
# committed, signed by a signing command (which signs programs alone).
printf '%s\n' '#!/bin/sh' \
    "osslsigncode sign -certs '$fixture/secrets/signer.pem' -key '$fixture/secrets/signer.key' \\" \
    '    -readpass /dev/stdin -h sha256 -in "$1" -out "$1.signed" >/dev/null && mv -f "$1.signed" "$1"' \
    >"$work/sign-command"
chmod +x "$work/sign-command"
echo draft >"$two/notes.txt"
LAUNCHER_SIGN_PASSWORD=$(cat "$fixture/secrets/password") release host "$two" 022 --on-host \
    --dist "$work/dist-host" -DLAUNCHER_ICON=launcher/icon/launcher.ico \
    -DLAUNCHER_SIGN_COMMAND="$work/sign-command %1" ||
    fail "release.sh --on-host" "$(tail -20 "$work/host.log")"
rm -f "$two/notes.txt"
host_record=$(cat "$work/dist-host/BUILDINFO" 2>&1)
# A signing that fails, into a folder that holds that release and another
# file, with --force: said as such, and the folder left as it was.
printf '%s\n' '#!/bin/sh' 'echo "the token is not plugged in" >&2' 'exit 3' >"$work/failing-sign-command"
chmod +x "$work/failing-sign-command"
cp -r "$work/dist-host" "$work/dist-failed-signing"
echo keep >"$work/dist-failed-signing/notes.txt"
before=$(cd "$work/dist-failed-signing" && sha256sum -- * | xargs)
release failed-signing "$two" 022 --on-host --force --dist "$work/dist-failed-signing" \
    -DLAUNCHER_ICON=launcher/icon/launcher.ico -DLAUNCHER_SIGN_COMMAND="$work/failing-sign-command %1"
status=$?
echo "release.sh whose signing fails:"
grep -A1 'could not sign' "$work/failed-signing.log" | sed 's/^/    /'
expect "a failed signing: status 1" 1 "$status"
contains "a failed signing: says what failed" "$(cat "$work/failed-signing.log")" "the token is not plugged in"
contains "a failed signing: says that the release folder is as it was" "$(cat "$work/failed-signing.log")" \
    "No release was written: $work/dist-failed-signing is as it was"
expect "a failed signing: the release folder is as it was, even with --force" \
    "$before" "$(cd "$work/dist-failed-signing" && sha256sum -- * | xargs)"
check_quote signing-failed-release "$(cat "$work/failed-signing.log")" "/…/dist" "$work/dist-failed-signing" \
    /tmp/launcher-release. "${TMPDIR:-/tmp}/launcher-release."
contains "--on-host: BUILDINFO says the tree was not clean" "$host_record" "source-tree: modified"
contains "a signing command: release.sh says that SHA256SUMS is left unsigned" "$(cat "$work/host.log")" \
    "SHA256SUMS is left unsigned: the signing command signs programs alone. Sign it with the service's own tool"
check_quote release-end-sums-unsigned "$(cat "$work/host.log")"
expect "a signing command: no SHA256SUMS.p7s" "" "$(ls "$work/dist-host/SHA256SUMS.p7s" 2>/dev/null)"
contains "--on-host: BUILDINFO says it was built on the host" "$host_record" $'build: host\narchitecture: '
for package in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build; do
    contains "--on-host: BUILDINFO records the host's $package" "$host_record" \
        "package: $package $(dpkg-query -W -f='${Version} ${Architecture}' "$package")"
done
# (home/ is the second checkout's HOME of the release above: with this
# machine's HOME, it is no folder of the tools'.)
contains "--on-host: release.sh says that such a release cannot be checked, naming the changes" \
    "$(cat "$work/host.log")" "The checkout has changes that are not committed (\"home/\", \"notes.txt\"): BUILDINFO says so"
check_quote release-end-changed "$(cat "$work/host.log")"
# The program the Windows stage tested, installed stripped as it is shipped;
# the signing command's signature taken off.
mkdir -p "$work/host-unpacked"
unzip -q "$work/dist-host/$windows.zip" -d "$work/host-unpacked"
osslsigncode remove-signature -in "$work/host-unpacked/$windows/launcher.exe" \
    -out "$work/host-unpacked/unsigned.exe" >/dev/null 2>&1 &&
    mv -f "$work/host-unpacked/unsigned.exe" "$work/host-unpacked/$windows/launcher.exe"
if [ ! -f "$source_dir/build/windows/launcher/launcher.exe" ]; then
    fail "the ZIP's program is the one the Windows stage tested" \
        "no build/windows: run scripts/test-windows.sh first"
elif ! cmake --install "$source_dir/build/windows" --prefix "$work/tested" --strip \
    >"$work/tested.log" 2>&1; then
    fail "the ZIP's program is the one the Windows stage tested" "$(cat "$work/tested.log")"
elif cmp -s "$work/host-unpacked/$windows/launcher.exe" "$work/tested/launcher.exe"; then
    pass "the ZIP's program is the one the Windows stage tested"
else
    fail "the ZIP's program is the one the Windows stage tested" \
        "build/windows, installed stripped, differs: $(cmp "$work/host-unpacked/$windows/launcher.exe" "$work/tested/launcher.exe" 2>&1)"
fi

# --- verify-release.sh, run from the fixture's checkout (it holds the
# commit) under another umask; its temporary files in a folder of the test's.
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
# surgery ARCHIVE COMMAND ENTRY ARGUMENT: ARCHIVE changed as an attacker would.
surgery() { "$python" "$here/archive_surgery.py" "$one" "$1" "$epoch" "$2" "$3" "$4"; }
flip() { # FILE OFFSET: the byte at OFFSET changed
    printf '%b' "\\0$(printf '%03o' $((($(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ') + 1) % 256)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
cmake_line=$(grep -E '^package: cmake ' <<<"$buildinfo")
# damage ZIP ENTRY: the first byte of ENTRY's compressed data whose change
# inflate itself refuses, changed (which byte that is depends on the
# program's bytes).
damage() {
    "$python" - "$1" "$2" <<'PYTHON'
import sys, zipfile, zlib
path, name = sys.argv[1:]
with open(path, "rb") as file:
    data = bytearray(file.read())
with zipfile.ZipFile(path) as archive:
    entry = archive.getinfo(name)
start = entry.header_offset + 30 + len(entry.orig_filename.encode()) + len(entry.extra)
for offset in range(start, start + entry.compress_size):
    data[offset] ^= 0xFF
    try:
        zlib.decompressobj(-15).decompress(bytes(data[start:start + entry.compress_size]))
    except zlib.error:
        break
    data[offset] ^= 0xFF
else:
    sys.exit("no byte of %s whose change inflate refuses" % name)
with open(path, "wb") as file:
    file.write(data)
PYTHON
}
# mutate CASE DIR: DIR, a copy of a release, changed as CASE says.
mutate() {
    case $1 in
    "another GCC in BUILDINFO") cp -r "$work/dist-host" "$2" ;;
    *) cp -r "$dist_one" "$2" ;;
    esac
    case $1 in
    "one byte changed in the ZIP") flip "$2/$windows.zip" 1000 ;;
    "a damaged ZIP that matches SHA256SUMS") damage "$2/$windows.zip" "$windows/launcher.exe" && rehash "$2" ;;
    "a missing archive") rm "$2/$native.tar.gz" ;;
    "a recorded version the package source lacks")
        sed -i "s/^$cmake_line\$/package: cmake 3.25.1-99 amd64/" "$2/BUILDINFO" && rehash "$2" ;;
    "a setting that is not the project's")
        sed -i "s|^setting: LAUNCHER_ICON=|setting: CMAKE_CXX_COMPILER_LAUNCHER=touch;$work/launched\n&|" "$2/BUILDINFO" &&
            rehash "$2" ;;
    "a SHA256SUMS.p7s beside an unsigned program")
        openssl cms -sign -binary -md sha256 -nosmimecap -in "$2/SHA256SUMS" \
            -signer "$fixture/secrets/signer.pem" -inkey "$fixture/secrets/signer.key" \
            -passin "file:$fixture/secrets/password" -outform DER -out "$2/SHA256SUMS.p7s" ;;
    "an unknown commit in BUILDINFO")
        sed -i "s/^source-commit: .*/source-commit: $(printf 'e%.0s' {1..40})/" "$2/BUILDINFO" && rehash "$2" ;;
    "another GCC in BUILDINFO")
        sed -i -e 's/^source-tree: modified$/source-tree: clean/' \
            -e 's/^\(package: g++-12 \)[^ ]*/\199.1-1/' "$2/BUILDINFO" && rehash "$2" ;;
    esac
}
sources=$fixture/sources
# Stopped before anything is built, with the verdict's status: 1 not
# verified, 2 cannot verify.
# CASE|ARGS|WHAT THE OUTPUT SAYS (";"-separated)
stops=(
    "one byte changed in the ZIP||not verified;files do not match SHA256SUMS;    \"$windows.zip\""
    "a damaged ZIP that matches SHA256SUMS||cannot verify;\"$windows.zip\" is damaged, although it matches SHA256SUMS"
    "a missing archive||cannot verify;files listed in SHA256SUMS are missing;    \"$native.tar.gz\""
    "a recorded version the package source lacks|--sources $sources|cannot verify;the recorded root cannot be made here: the package source does not have these recorded versions: cmake 3.25.1-99 (amd64) (asked: "
    "a setting that is not the project's||cannot verify;CMAKE_CXX_COMPILER_LAUNCHER is not a setting of the project's"
    "an unknown commit in BUILDINFO||is not in the repository"
    "a SHA256SUMS.p7s beside an unsigned program||not verified;SHA256SUMS.p7s signs SHA256SUMS by SHA-256 $(openssl x509 -in "$fixture/secrets/signer.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f'), CN = Launcher Release Test, but the Windows program is unsigned"
    "another GCC in BUILDINFO||cannot verify;this machine's toolchain is not the one that built the release:;g++-12: 99.1-1 in BUILDINFO, $(dpkg-query -W -f='${Version}' g++-12) here;--anyway"
)
for case in "${stops[@]}"; do
    IFS='|' read -r label args says <<<"$case"
    dir="$work/mutated-${label//[^A-Za-z0-9]/-}"
    mutate "$label" "$dir"
    # shellcheck disable=SC2086 # ARGS are words
    verify "check-${label//[^A-Za-z0-9]/-}" "$dir" $args
    output=$(cat "$work/check-${label//[^A-Za-z0-9]/-}.log")
    want=2
    [[ $says != "not verified;"* ]] || want=1
    expect "$label: status $want" "$want" "$verify_status"
    contains_each "$label" "$output" ';' "$says"
    expect "$label: nothing is built" "" "$(grep -F 'Building the programs' <<<"$output")"
    expect "$label: no command of the record ran" "" "$(ls "$work/launched" 2>/dev/null)"
done
check_quote check-sources-missing "$(cat "$work/check-a-recorded-version-the-package-source-lacks.log")" \
    "/…/published" "$work/mutated-a-recorded-version-the-package-source-lacks"
check_quote check-host-toolchain "$(cat "$work/check-another-GCC-in-BUILDINFO.log")" \
    "12.2.0-14 in" "99.1-1 in" "12.2.0-14+deb12u1 here" "$(dpkg-query -W -f='${Version}' g++-12) here"

# The release with a file not committed: refused before building; with
# --anyway, rebuilt on the host, and the one line that differs named.
verify host-dirty "$work/dist-host"
expect "a release with uncommitted changes: cannot verify, status 2" 2 "$verify_status"
contains "a release with uncommitted changes: said before anything is built" \
    "$(cat "$work/host-dirty.log")" "built from a checkout with uncommitted changes"
verify host-anyway "$work/dist-host" --anyway
output=$(cat "$work/host-anyway.log")
echo "verify-release.sh --anyway on the host-built release with a file not committed:"
sed 's/^/    /' <<<"$output"
expect "--anyway on the host: not verified, status 1" 1 "$verify_status"
contains "--anyway on the host: rebuilt with this machine's toolchain" "$output" \
    "Building the programs (with this machine's toolchain)"
contains "--anyway on the host: the one line of BUILDINFO that differs" "$output" \
    $'BUILDINFO differs from the rebuild:\n        in the release:  source-tree: modified\n        in the rebuild:  source-tree: clean'
expect "--anyway on the host: only BUILDINFO differs" "" "$(grep -F -e "$windows.zip differs" -e "$native.tar.gz differs" <<<"$output")"

# Rebuilt and compared: the signed release (the fixture's rebuild, end to
# end, with no network), the unsigned one against that rebuild.
expect "the signed release verifies, end to end: status 0" 0 "$(cat "$fixture/rebuilt.status" 2>/dev/null)"
contains "the signed release verifies, its signature put on the rebuilt program" \
    "$(cat "$fixture/rebuilt.log")" \
    "verified: $fixture/signed: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds with the recorded settings, and its programs open \"http://downloads.example.com/tarvo2_beta.zip\" (the project's default)
    (other settings given: LAUNCHER_ICON \"launcher/icon/launcher.ico\"; the rest are the project's defaults)
    (the Windows program in $windows.zip: the release's signature put on the rebuilt program, and the whole ZIP compared)"
contains "the signed release's root came from the cache: nothing was downloaded" \
    "$(cat "$fixture/rebuilt.log")" "Using the recorded root, found in the cache"
contains "the signed release names its signer, fingerprint first" "$(cat "$fixture/rebuilt.log")" \
    "signed by: SHA-256 $(openssl x509 -in "$fixture/secrets/signer.pem" -noout -fingerprint -sha256 |
        sed 's/.*=//; s/://g' | tr 'A-F' 'a-f'), CN = Launcher Release Test"
contains "the signed release: SHA256SUMS.p7s checked, by the same signer" "$(cat "$fixture/rebuilt.log")" \
    "    SHA256SUMS.p7s: SHA256SUMS signed by the same certificate"
check_quote check-signed-by "$(cat "$fixture/rebuilt.log")"
echo "verify-release.sh on the signed release:"
sed 's/^/    /' "$fixture/rebuilt.log"
verify verified "$dist_one" --rebuilt "$fixture/rebuilt"
expect "the unsigned release verifies: status 0" 0 "$verify_status"
contains "the unsigned release verifies" "$(cat "$work/verified.log")" \
    "verified: $dist_one: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds"
contains "an unsigned release says so" "$(cat "$work/verified.log")" \
    "signed by: nobody: the release is unsigned"
check_quote check-signed-by-nobody "$(cat "$work/verified.log")"
expect "verification leaves no work tree and no temporary file" \
    "1 " "$(git -C "$one" worktree list | wc -l) $(ls -A "$work/tmp")"

# The program changed in the ZIP and the README in the tar.gz, SHA256SUMS
# made anew: each named, with the first differing byte and, in the program,
# its section.
changed=$work/changed
cp -r "$dist_one" "$changed"
surgery "$changed/$windows.zip" flip "$windows/launcher.exe" 5000
surgery "$changed/$native.tar.gz" append "$native/README.txt" "changed"
rehash "$changed"
readme_size=$(tar -xOzf "$dist_one/$native.tar.gz" "$native/README.txt" | wc -c)
verify changed "$changed" --rebuilt "$fixture/rebuilt" --keep "$work/kept"
output=$(cat "$work/changed.log")
echo "verify-release.sh on a release whose program and README were changed:"
sed 's/^/    /' <<<"$output"
expect "changed files: not verified, status 1" 1 "$verify_status"
contains "changed files: not verified" "$output" "not verified: $changed: it is not what commit"
contains "changed files: the program in the ZIP, the byte and its section" "$output" \
    "$windows.zip differs from the rebuild:"$'\n'"        \"$windows/launcher.exe\" differs from byte 5000 on, in section .text"
contains "changed files: the README in the tar.gz" "$output" \
    "$native.tar.gz differs from the rebuild:"$'\n'"        \"$native/README.txt\" differs in size: $((readme_size + 7)) bytes in the release, $readme_size in the rebuild"
contains "changed files: the rebuild is kept" "$output" "(the rebuild is kept in $work/kept)"
expect "changed files: the kept rebuild holds its archives and programs" \
    "$native.tar.gz $windows.zip launcher launcher.exe" \
    "$(cd "$work/kept" && ls "dist/$windows.zip" "dist/$native.tar.gz" "stage/$windows/launcher.exe" \
        "stage/$native/launcher" 2>&1 | xargs -n1 basename | xargs)"
if command -v diffoscope >/dev/null; then
    contains "changed files: the command that compares them" "$output" \
        "(compare them: diffoscope $changed/$windows.zip $work/kept/dist/$windows.zip)"
fi

# --keep naming a link (to an empty folder): refused before anything runs,
# the folder it names left empty.
mkdir -p "$work/keep-target"
ln -s "$work/keep-target" "$work/keep-link"
verify keep-link "$dist_one" --rebuilt "$fixture/rebuilt" --keep "$work/keep-link"
output=$(cat "$work/keep-link.log")
expect "--keep naming a link: cannot verify, status 2" 2 "$verify_status"
expect "--keep naming a link: one line says why" \
    "cannot verify $dist_one: --keep $work/keep-link is a link: give a new or empty folder" "$output"
check_quote check-keep-link "$output" DIR "$work/keep-link"
expect "--keep naming a link: nothing packed or kept" "" "$(ls -A "$work/keep-target")"

# --- A kept rebuild serves its own record alone. Another deployer's release
# of the commit, with their address, verifies naming it, its rebuild kept;
# its archives published under the fixture's record are then refused
# against that rebuild, naming the line, before anything runs.
other_address=https://downloads.example.net/builds/tarvo2_beta.zip
release other "$one" 022 --dist "$work/other" -DLAUNCHER_ICON=launcher/icon/launcher.ico \
    -DLAUNCHER_DOWNLOAD_ADDRESS="$other_address" ||
    fail "a release with another address" "$(tail -20 "$work/other.log")"
expect "an https address: configure warns of nothing" "" "$(grep -F 'Configure warned' "$work/other.log")"
verify other "$work/other" --keep "$work/other-kept"
output=$(cat "$work/other.log")
echo "verify-release.sh on a release with another address:"
sed 's/^/    /' <<<"$output"
expect "another address: status 0" 0 "$verify_status"
contains "another address: the verdict names the address the programs open" "$output" \
    "verified: $work/other: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds with the recorded settings, and its programs open \"$other_address\"
    (other settings given: LAUNCHER_ICON \"launcher/icon/launcher.ico\"; the rest are the project's defaults)"
mkdir -p "$work/other-as-genuine"
cp "$work/other/$windows.zip" "$work/other/$native.tar.gz" "$dist_one/BUILDINFO" "$work/other-as-genuine/"
rehash "$work/other-as-genuine"
verify other-as-genuine "$work/other-as-genuine" --rebuilt "$work/other-kept"
output=$(cat "$work/other-as-genuine.log")
echo "verify-release.sh on its archives under the fixture's record, against its kept rebuild:"
sed 's/^/    /' <<<"$output"
expect "its archives under the fixture's record: cannot verify, status 2" 2 "$verify_status"
expect "its archives under the fixture's record: refused against its rebuild, naming the line" \
    "cannot verify $work/other-as-genuine: --rebuilt $work/other-kept is the rebuild of another record than this release's:
    the release's BUILDINFO: setting: LAUNCHER_ICON=launcher/icon/launcher.ico
    the rebuild's BUILDINFO: setting: LAUNCHER_DOWNLOAD_ADDRESS=$other_address
    Run again without --rebuilt to rebuild this release." "$output"

# --- The fixture's archives under that release's record (another address,
# SHA256SUMS made anew), against its kept rebuild: both programs named
# first, with the address the recorded settings give, then every entry that
# differs, each README among them.
mkdir -p "$work/genuine-as-other"
cp "$dist_one/$windows.zip" "$dist_one/$native.tar.gz" "$work/other/BUILDINFO" "$work/genuine-as-other/"
rehash "$work/genuine-as-other"
verify genuine-as-other "$work/genuine-as-other" --rebuilt "$work/other-kept"
output=$(cat "$work/genuine-as-other.log")
echo "verify-release.sh on its record over the fixture's archives, against its kept rebuild:"
sed 's/^/    /' <<<"$output"
expect "its record over the fixture's archives: not verified, status 1" 1 "$verify_status"
expect "its record over the fixture's archives: the programs first, and the address the record gives" \
    "    its programs are not what the recorded settings build: \"$windows/launcher.exe\" and \"$native/launcher\" differ; built with the recorded settings, they open \"$other_address\"" \
    "$(grep -A1 '^not verified: ' <<<"$output" | sed -n 2p)"
check_quote check-mismatch "$output" "/…/published" "$work/genuine-as-other" 1165b25a96ce "${commit:0:12}"
for entry in "$windows/launcher.exe\" differs from byte" "$windows/README.txt\" differs in size" \
    "$native/launcher\" differs" "$native/README.txt\" differs in size"; do
    contains "its record over the fixture's archives: \"$entry named" "$output" "        \"$entry"
done

finish
