#!/bin/bash
# Builds what a deployer publishes and writes it to dist/:
#
#   <name>-<version>-win64.zip            the Windows program (stripped; signed
#                                         when the signing settings are given)
#                                         and README.txt
#   <name>-<version>-linux-x86_64.tar.gz  the native program and README.txt
#   SHA256SUMS                            the SHA-256 of both
#
# Usage: scripts/release.sh [--force] [--dist DIR] [-DSETTING=VALUE ...]
#
# The -D settings are the configure settings of the build (address, output
# name, version, icon, signing...), passed on as they are; the Windows-only
# ones reach the Windows build alone. --force empties a DIR that holds files
# other than these three first; without it, such a DIR is left alone and the
# script stops. --dist names another directory than dist/.
#
# The archives are reproducible: the same source and settings give the same
# bytes from any checkout path, at any time, under any umask. Their entries
# are dated SOURCE_DATE_EPOCH when it is set, else the last commit's date,
# else 1980-01-01 (the earliest date a ZIP holds), in a fixed order, with
# fixed modes and owners. A signed program differs by its signature alone.
#
# The programs are built here, not tested: `bash scripts/test.sh` tests them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: scripts/release.sh [--force] [--dist DIR] [-DSETTING=VALUE ...]" >&2
    exit 2
}

force=false
dist="$root/dist"
windows_settings=()
native_settings=()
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
        windows_settings+=("$1")
        # What only the Windows program has: signing, the icon, the version
        # resource's texts. The native build refuses signing settings.
        [[ $1 =~ ^-DLAUNCHER_(SIGN_[A-Z_]*|OSSLSIGNCODE|ICON|FILE_DESCRIPTION|COMPANY_NAME)[:=] ]] ||
            native_settings+=("$1")
        ;;
    *) usage ;;
    esac
    shift
done

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    epoch=$SOURCE_DATE_EPOCH date_source="SOURCE_DATE_EPOCH"
elif top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) && [ "$top" -ef "$root" ] &&
    epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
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
        ! -name SHA256SUMS -printf '    %f\n')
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
cmake --install build/release-windows --prefix "$stage/$windows_name" --strip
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

mkdir -p "$dist"
mv -f -- "$stage/$zip_file" "$stage/$tar_file" "$dist/"
(cd "$dist" && sha256sum -- "$zip_file" "$tar_file" >SHA256SUMS)

echo
echo "Entry dates: $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC') ($date_source)"
echo "Wrote $dist:"
for file in "$zip_file" "$tar_file"; do
    printf '  %-48s %9s bytes  sha256 %s\n' "$file" "$(stat -c %s "$dist/$file")" \
        "$(sha256sum <"$dist/$file" | cut -d' ' -f1)"
done
echo "  SHA256SUMS"
