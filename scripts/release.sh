#!/bin/bash
# Builds what a deployer publishes and writes it to dist/:
#
#   <name>-<version>-win64.zip            the Windows program (stripped; signed
#                                         when the signing settings are given)
#                                         and README.txt
#   <name>-<version>-linux-x86_64.tar.gz  the native program and README.txt
#   BUILDINFO                             how they were built: the commit,
#                                         the settings, the entries' date and
#                                         the toolchain's Debian packages
#   SHA256SUMS                            the SHA-256 of the three
#
# Usage: scripts/release.sh [--force] [--dist DIR] [-DSETTING=VALUE ...]
#
# The -D settings are the configure settings of the build (address, output
# name, version, icon, signing...), passed on as they are; the Windows-only
# ones reach the Windows build alone. --force empties a DIR that holds files
# other than these four first; without it, such a DIR is left alone and the
# script stops. --dist names another directory than dist/.
#
# scripts/verify-release.sh rebuilds a release from its BUILDINFO and
# compares. So BUILDINFO holds nothing that differs between two builds of the
# same commit with the same settings and toolchain (no path of the checkout,
# no time of the build), and none of the signing settings' values: a
# verifier rebuilds unsigned, and the paths of a deployer's keys are theirs.
#
# The archives are reproducible: the same source and settings give the same
# bytes from any checkout path, at any time, under any umask. Their entries
# are dated SOURCE_DATE_EPOCH when it is set, else the last commit's date,
# else 1980-01-01 (the earliest date a ZIP holds), in a fixed order, with
# fixed modes and owners. A signed program differs by its signature alone.
#
# The programs are built here, not tested: `bash scripts/test.sh` tests them.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: scripts/release.sh [--force] [--dist DIR] [-DSETTING=VALUE ...]" >&2
    exit 2
}

# relative_to_root PATH: PATH relative to the checkout when it lies inside
# it, else as given. Recorded so, a file of the checkout is found in any
# other checkout of the commit: CMake reads a relative path from the top.
relative_to_root() {
    local path
    path=$(cd "$root" && realpath -m -- "$1")
    case $path in
    "$root_real"/*) printf '%s' "${path#"$root_real"/}" ;;
    *) printf '%s' "$1" ;;
    esac
}
root_real=$(realpath "$root")

force=false
dist="$root/dist"
windows_settings=()
native_settings=()
recorded_settings=() # BUILDINFO's "setting:" lines
signing_settings=()  # the names of the signing settings given, for BUILDINFO
sign_cert='' sign_command=''
while [ $# -gt 0 ]; do
    case $1 in
    --force) force=true ;;
    --dist)
        [ $# -ge 2 ] || usage
        dist=$(realpath -m -- "$2")
        shift
        ;;
    -D)
        [ $# -ge 2 ] || usage
        set -- "-D$2" "${@:3}"
        continue
        ;;
    -D*)
        setting=${1#-D} name=${1#-D}
        name=${name%%[:=]*}
        if [ "$name" = LAUNCHER_SIGN_PASSWORD ]; then
            echo "LAUNCHER_SIGN_PASSWORD must not be a setting: it would show in the process list" \
                "and in CMakeCache.txt. Set the environment variable LAUNCHER_SIGN_PASSWORD, or name" \
                "a file that holds it in -DLAUNCHER_SIGN_PASSWORD_FILE." >&2
            exit 2
        fi
        if [[ $setting == *[$'\n\r']* ]]; then
            echo "the setting $name holds a line break, which BUILDINFO cannot record" >&2
            exit 2
        fi
        windows_settings+=("$1")
        # What only the Windows program has: signing (every LAUNCHER_SIGN_
        # setting, whatever follows), the icon, the version resource's texts.
        # The native build refuses signing settings.
        [[ $name =~ ^LAUNCHER_(SIGN_.*|OSSLSIGNCODE|ICON|FILE_DESCRIPTION|COMPANY_NAME)$ ]] ||
            native_settings+=("$1")
        if [[ $name =~ ^LAUNCHER_(SIGN_.*|OSSLSIGNCODE)$ ]]; then
            signing_settings+=("$name")
            case $name in
            LAUNCHER_SIGN_CERT) sign_cert=${setting#*=} ;;
            LAUNCHER_SIGN_COMMAND) sign_command=${setting#*=} ;;
            esac
        elif [ "$name" = LAUNCHER_ICON ] && [ -n "${setting#*=}" ]; then
            recorded_settings+=("${setting%%=*}=$(relative_to_root "${setting#*=}")")
        else
            recorded_settings+=("$setting")
        fi
        ;;
    *) usage ;;
    esac
    shift
done

signed=no
[ -z "$sign_cert$sign_command" ] || signed=yes

# The source, as BUILDINFO records it, taken before anything is written: the
# commit, and whether the tree differs from it (untracked files included).
commit=none tree=unknown
if top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) && [ "$top" -ef "$root" ] &&
    commit=$(git -C "$root" rev-parse --verify --quiet HEAD); then
    if ! changes=$(git -C "$root" status --porcelain --untracked-files=normal 2>&1); then
        echo "could not read the state of the checkout $root: $changes" >&2
        exit 1
    fi
    if [ -z "$changes" ]; then tree=clean; else tree=modified; fi
else
    commit=none
fi

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    epoch=$SOURCE_DATE_EPOCH date_source="SOURCE_DATE_EPOCH"
elif [ "$commit" != none ] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) &&
    [ -n "$epoch" ]; then
    date_source="the last commit"
else
    epoch=315532800 date_source="no commit and no SOURCE_DATE_EPOCH"
fi
if ! [[ $epoch =~ ^[0-9]+$ ]]; then
    echo "SOURCE_DATE_EPOCH must be a number of seconds, got \"$epoch\"" >&2
    exit 1
fi
# A ZIP cannot hold a date before 1980.
[ "$epoch" -ge 315532800 ] || epoch=315532800

# The signing password goes to the Windows program's install step alone,
# which pipes it to osslsigncode: the compilers and the native build never
# have it in their environment.
sign_password=${LAUNCHER_SIGN_PASSWORD-} sign_password_given=${LAUNCHER_SIGN_PASSWORD+yes}
unset LAUNCHER_SIGN_PASSWORD

cd "$root"
bash scripts/install-deps.sh release

# Configured afresh: settings left in the cache by an earlier run must not
# reach this one.
cmake --preset release-windows --fresh "${windows_settings[@]}"
cmake --preset release-native --fresh "${native_settings[@]}"
windows_name=$(cat build/release-windows/package-name)
native_name=$(cat build/release-native/package-name)
zip_file="$windows_name.zip"
tar_file="$native_name.tar.gz"

if [ -d "$dist" ]; then
    others=$(find "$dist" -mindepth 1 -maxdepth 1 ! -name "$zip_file" ! -name "$tar_file" \
        ! -name BUILDINFO ! -name SHA256SUMS -printf '    %f\n')
    if [ -n "$others" ]; then
        if ! $force; then
            printf '%s holds other files; remove them, or run again with --force to empty it:\n%s\n' \
                "$dist" "$others" >&2
            exit 1
        fi
        find "$dist" -mindepth 1 -delete
    fi
fi

cmake --build --preset release-windows
cmake --build --preset release-native

stage=$(mktemp -d "${TMPDIR:-/tmp}/launcher-release.XXXXXXXX")
trap 'rm -rf -- "$stage"' EXIT
# Installed stripped, and signed when the settings say so, by the build's
# own install steps.
if [ -n "$sign_password_given" ]; then
    LAUNCHER_SIGN_PASSWORD=$sign_password \
        cmake --install build/release-windows --prefix "$stage/$windows_name" --strip
else
    cmake --install build/release-windows --prefix "$stage/$windows_name" --strip
fi
cmake --install build/release-native --prefix "$stage/$native_name" --strip

# Modes, dates and order set here, whatever the umask and the clock; the
# archivers' option variables unset, so that nothing else changes them.
find "$stage" -type d -exec chmod 0755 {} + -o -type f -perm -u+x -exec chmod 0755 {} + \
    -o -type f -exec chmod 0644 {} +
find "$stage" -exec touch --no-dereference --date="@$epoch" {} +
export TZ=UTC LC_ALL=C
unset ZIPOPT ZIP TAR_OPTIONS GZIP

# sorted_files PACKAGE: the package's files, NUL-separated, in byte order.
sorted_files() { (cd "$stage" && find "$1" -type f -print0 | sort -z); }

mapfile -d '' windows_files < <(sorted_files "$windows_name")
(cd "$stage" && zip -q -X -D -9 "$zip_file" "${windows_files[@]}")
mapfile -d '' native_files < <(sorted_files "$native_name")
(cd "$stage" && tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" --no-recursion -cf - "$native_name" "${native_files[@]}" |
    gzip -9 -n >"$tar_file")

# toolchain_files: the files that made the programs' bytes and the archives:
# those each build names (compiler, binutils, CMake's modules), the
# compiler's back end, assembler and linker and the libraries it links in
# statically, and the programs that build, pack and sign.
toolchain_files() {
    local build cxx name file
    for build in build/release-windows build/release-native; do
        cat "$build/toolchain-files"
        cxx=$(head -1 "$build/toolchain-files")
        for name in cc1plus as ld; do "$cxx" -print-prog-name="$name"; done
        for name in libstdc++.a libgcc.a libgcc_eh.a libc.a libmsvcrt.a libwinpthread.a; do
            file=$("$cxx" -print-file-name="$name")
            [[ $file != */* ]] || printf '%s\n' "$file"
        done
    done
    printf '%s\n' cmake ninja zip tar gzip osslsigncode
}
# toolchain: BUILDINFO's lines for the toolchain: the Debian packages that
# installed those files, each with its exact version, and any file that no
# package installed.
toolchain() {
    local files file path owner
    local -A packages=()
    files=$(toolchain_files)
    while IFS= read -r file; do
        [[ $file == /* ]] || file=$(command -v -- "$file") || continue
        path=$(realpath -- "$file") || continue
        # With /usr merged, dpkg may know a program by its path in /bin.
        if owner=$(dpkg-query -S -- "$path" 2>/dev/null) ||
            owner=$(dpkg-query -S -- "${path#/usr}" 2>/dev/null); then
            owner=$(grep -v '^diversion by' <<<"$owner" | head -1)
            owner=${owner%%: /*}
            packages[${owner%%, *}]=1
        else
            printf 'unpackaged: %s\n' "$path"
        fi
    done <<<"$files"
    printf 'architecture: %s\n' "$(dpkg --print-architecture)"
    [ ${#packages[@]} -eq 0 ] ||
        dpkg-query -W -f='package: ${binary:Package} ${Version}\n' -- "${!packages[@]}"
}

# BUILDINFO: how this release was built, for scripts/verify-release.sh.
{
    printf 'source-commit: %s\n' "$commit"
    printf 'source-tree: %s\n' "$tree"
    printf 'entry-date: %s (%s)\n' "$epoch" "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')"
    [ ${#recorded_settings[@]} -eq 0 ] || printf 'setting: %s\n' "${recorded_settings[@]}"
    printf 'signed: %s\n' "$signed"
    [ ${#signing_settings[@]} -eq 0 ] || printf 'signing-setting: %s\n' "${signing_settings[@]}"
    toolchain | sort -u
} >"$stage/BUILDINFO"

mkdir -p "$dist"
mv -f -- "$stage/$zip_file" "$stage/$tar_file" "$stage/BUILDINFO" "$dist/"
(cd "$dist" && sha256sum -- "$zip_file" "$tar_file" BUILDINFO >SHA256SUMS)

echo
echo "Entry dates: $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC') ($date_source)"
echo "Wrote $dist:"
for file in "$zip_file" "$tar_file"; do
    printf '  %-48s %9s bytes  sha256 %s\n' "$file" "$(stat -c %s "$dist/$file")" \
        "$(sha256sum <"$dist/$file" | cut -d' ' -f1)"
done
echo "  BUILDINFO"
echo "  SHA256SUMS"
case $commit/$tree in
none/*)
    echo "Not built from a git checkout: BUILDINFO names no commit, so this release cannot be" \
        "rebuilt from one to check it." ;;
*/modified)
    echo "The checkout has changes that are not committed: BUILDINFO says so, and this release" \
        "cannot be rebuilt from commit $commit to check it." ;;
esac
