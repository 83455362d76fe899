#!/bin/bash
# Checks a published release against the source it names: rebuilds it from
# its BUILDINFO and compares, byte for byte.
#
# Usage: scripts/verify-release.sh [--anyway] DIR
#
# DIR holds the release as scripts/release.sh wrote it: its archives,
# SHA256SUMS and BUILDINFO. Rebuilding runs the scripts of the recorded
# commit: check from a repository you trust. In order:
#   1. the files must match SHA256SUMS, which must list BUILDINFO, and the
#      archives must be whole;
#   2. this machine's toolchain must be the one BUILDINFO records, package
#      for package, and the release must have been built from a clean tree:
#      otherwise the rebuild could not give the same bytes, so the script
#      stops, naming what differs; --anyway goes on all the same;
#   3. the recorded commit is checked out in a temporary work tree of this
#      script's repository, and release.sh of that commit runs there, with
#      the recorded settings and entry date, unsigned;
#   4. every file is compared with the rebuild's. A signed Windows program is
#      compared without its signature (osslsigncode remove-signature), put
#      back into the ZIP as release.sh packs it, so that the whole ZIP but
#      the signature is checked; BUILDINFO without its signing lines.
#
# It prints "verified: ..." and exits 0, or says what differs and where and
# exits 1. A release it cannot check (a missing file, an unknown commit, a
# damaged archive, a failed rebuild) gets a message on standard error and
# status 1; wrong usage, status 2.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

usage() {
    echo "usage: scripts/verify-release.sh [--anyway] DIR" >&2
    exit 2
}
anyway=false
dir=
while [ $# -gt 0 ]; do
    case $1 in
    --anyway) anyway=true ;;
    -*) usage ;;
    *)
        [ -z "$dir" ] || usage
        dir=$1
        ;;
    esac
    shift
done
[ -n "$dir" ] || usage

# cannot MESSAGE...: the release cannot be checked here; says why and stops.
cannot() {
    printf 'cannot verify %s: %s\n' "$dir" "$1" >&2
    shift
    [ $# -eq 0 ] || printf '    %s\n' "$@" >&2
    exit 1
}
[ -d "$dir" ] || cannot "no such directory"
dir=$(realpath -- "$dir")
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in git dpkg-query sha256sum unzip tar osslsigncode zip; do
    command -v "$tool" >/dev/null ||
        cannot "$tool is not installed: bash scripts/install-deps.sh release installs what this script needs"
done

# --- 1. The files against SHA256SUMS.
[ -f "$dir/SHA256SUMS" ] || cannot "it holds no SHA256SUMS"
declare -A published=() # name -> SHA-256 listed
listed=()
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    # Plain names only: a listed path must not lead out of DIR.
    if ! [[ $line =~ ^([0-9a-f]{64})\ [\ *]([^/]+)$ ]] || [ "${BASH_REMATCH[2]}" = . ] ||
        [ "${BASH_REMATCH[2]}" = .. ]; then
        cannot "line $number of SHA256SUMS is not a SHA-256 and a file name: $line"
    fi
    published[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
    listed+=("${BASH_REMATCH[2]}")
done <"$dir/SHA256SUMS"
[ -n "${published[BUILDINFO]:-}" ] ||
    cannot "its SHA256SUMS does not list BUILDINFO, the record of how the release was built"
missing=() mismatched=()
for name in "${listed[@]}"; do
    if [ ! -f "$dir/$name" ]; then
        missing+=("$name")
    elif [ "$(sha256sum <"$dir/$name" | cut -d' ' -f1)" != "${published[$name]}" ]; then
        mismatched+=("$name")
    fi
done
[ ${#missing[@]} -eq 0 ] || cannot "files listed in SHA256SUMS are missing:" "${missing[@]}"
if [ ${#mismatched[@]} -gt 0 ]; then
    echo "not verified: $dir: files do not match SHA256SUMS (damaged or changed):"
    printf '    %s\n' "${mismatched[@]}"
    exit 1
fi
# The archives must be whole before anything is built.
for name in "${listed[@]}"; do
    case $name in
    *.zip) output=$(unzip -tq "$dir/$name" 2>&1) ;;
    *.tar.gz) output=$(tar -tzf "$dir/$name" 2>&1 >/dev/null) ;;
    *) continue ;;
    esac || cannot "$name is damaged, although it matches SHA256SUMS:" "$(tail -3 <<<"$output")"
done
unlisted=()
while IFS= read -r -d '' name; do
    name=${name#"$dir/"}
    [ "$name" = SHA256SUMS ] || [ -n "${published[$name]:-}" ] || unlisted+=("$name")
done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0 | sort -z)

# --- 2. The record: commit, tree, date, settings, toolchain.
commit='' tree='' epoch='' signed='' arch=''
settings=() packages=() unpackaged=()
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ ^([a-z-]+):\ (.*)$ ]] ||
        cannot "line $number of BUILDINFO is not \"key: value\": $line"
    value=${BASH_REMATCH[2]}
    case ${BASH_REMATCH[1]} in
    source-commit) commit=$value ;;
    source-tree) tree=$value ;;
    entry-date) epoch=${value%% *} ;;
    setting)
        # BUILDINFO comes with the release, which the checker need not trust:
        # only the project's own settings are passed on, as other CMake
        # settings could run any program (CMAKE_CXX_COMPILER_LAUNCHER...).
        case ${value%%[:=]*} in
        LAUNCHER_DOWNLOAD_ADDRESS | LAUNCHER_OUTPUT_NAME | LAUNCHER_VERSION | \
            LAUNCHER_PRODUCT_NAME | LAUNCHER_FILE_DESCRIPTION | LAUNCHER_COMPANY_NAME) ;;
        LAUNCHER_ICON)
            icon=${value#*=}
            [[ $icon != /* && /$icon/ != */../* ]] ||
                cannot "BUILDINFO names an icon outside the checkout ($icon): only a file of the commit can be rebuilt from it"
            ;;
        *) cannot "BUILDINFO gives a setting that this script does not pass on to a build: ${value%%[:=]*} (it passes on the project's own settings alone, those of README.md's settings table)" ;;
        esac
        settings+=("-D$value")
        ;;
    signed) signed=$value ;;
    signing-setting) ;; # their values are not recorded: the rebuild is unsigned
    architecture) arch=$value ;;
    package) packages+=("$value") ;;
    unpackaged) unpackaged+=("$value") ;;
    *) cannot "line $number of BUILDINFO has a key this script does not know: ${BASH_REMATCH[1]}" ;;
    esac
done <"$dir/BUILDINFO"
[ "$commit" != none ] ||
    cannot "BUILDINFO names no commit: the release was not built from a git checkout, so it cannot be rebuilt from one"
[[ $commit =~ ^([0-9a-f]{40}|[0-9a-f]{64})$ ]] ||
    cannot "BUILDINFO names no commit that git could look up (source-commit: $commit)"
[[ $epoch =~ ^[0-9]+$ ]] || cannot "BUILDINFO gives no entry date in seconds (entry-date)"
[[ $signed =~ ^(yes|no)$ ]] || cannot "BUILDINFO does not say whether the program was signed (signed: yes or no)"
if [ -z "$arch" ] || [ ${#packages[@]} -eq 0 ]; then
    cannot "BUILDINFO records no toolchain (architecture and package lines)"
fi

hold=()
if [ "$tree" != clean ]; then
    hold+=("BUILDINFO says the release was built from a checkout with uncommitted changes (source-tree: $tree): commit ${commit:0:12} alone is not its source")
fi
toolchain=()
[ "$arch" = "$(dpkg --print-architecture)" ] ||
    toolchain+=("architecture: $arch in BUILDINFO, $(dpkg --print-architecture) here")
for package in "${packages[@]}"; do
    name=${package%% *} version=${package#* }
    [[ $name =~ ^[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?$ ]] ||
        cannot "BUILDINFO names a package that is no Debian package name: $name"
    here=$(dpkg-query -W -f='${db:Status-Status} ${Version}' -- "$name" 2>/dev/null) || here=
    case $here in
    "installed $version") continue ;;
    "installed "*) here=${here#installed } ;;
    *) here="not installed" ;;
    esac
    toolchain+=("$name: $version in BUILDINFO, $here here")
done
for file in "${unpackaged[@]}"; do
    toolchain+=("$file: from no Debian package when the release was built, so it cannot be compared")
done
advice="Run again with --anyway to rebuild and compare all the same."
if [ ${#toolchain[@]} -gt 0 ]; then
    hold+=("this machine's toolchain is not the one that built the release:" "${toolchain[@]/#/    }")
    advice="Install the recorded versions (see \"Checking a release\" in docs/releasing.md), or run again with --anyway to rebuild and compare all the same."
fi
if [ ${#hold[@]} -gt 0 ]; then
    $anyway || cannot "a rebuild here could not be trusted to give the release's bytes:" "${hold[@]}" "$advice"
    echo "Going on anyway (--anyway), although:"
    printf '    %s\n' "${hold[@]}"
fi

# --- 3. The rebuild, in a temporary work tree of the recorded commit.
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
    cannot "rebuilding needs the git repository this script belongs to, and $root is not a git checkout"
git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null ||
    cannot "the commit $commit named in BUILDINFO is not in the repository at $root: fetch it (git fetch), or run the verify-release.sh of a clone that has it"

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-verify.XXXXXXXX")
source=$work/source
cleanup() {
    if [ -e "$source" ]; then
        git -C "$root" worktree remove --force "$source" >/dev/null 2>&1 || true
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "Rebuilding commit ${commit:0:12} in a temporary work tree, unsigned, with the recorded settings..."
git -C "$root" worktree add --detach "$source" "$commit" >"$work/git.log" 2>&1 ||
    cannot "could not check out commit $commit in a temporary work tree:" "$(cat "$work/git.log")"
if ! (cd "$source" && env -u LAUNCHER_SIGN_PASSWORD -u LAUNCHER_SIGN_PASSWORD_FILE \
    SOURCE_DATE_EPOCH="$epoch" bash scripts/release.sh --dist "$work/rebuilt" "${settings[@]}") \
    >"$work/release.log" 2>&1; then
    cannot "the rebuild failed: release.sh of commit ${commit:0:12} stopped; its last lines:" \
        "$(tail -20 "$work/release.log")"
fi
declare -A rebuilt=()
while read -r hash name; do rebuilt[$name]=$hash; done <"$work/rebuilt/SHA256SUMS"

# --- 4. The comparison.
# unpack ARCHIVE DIR: the archive's files in DIR (another file: a copy).
unpack() {
    mkdir -p "$2"
    case $1 in
    *.zip) unzip -q -o "$1" -d "$2" ;;
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *) cp -- "$1" "$2/" ;;
    esac
}
# differences RELEASE_DIR REBUILD_DIR: the files that differ, in words.
differences() {
    local line rest
    while IFS= read -r line; do
        case $line in
        "Files $1/"*" differ")
            rest=${line#"Files $1/"}
            echo "${rest%" and $2/"*} differs"
            ;;
        "Only in $1"*) rest=${line#"Only in $1"} && echo "only the release holds ${rest#/}" ;;
        "Only in $2"*) rest=${line#"Only in $2"} && echo "only the rebuild holds ${rest#/}" ;;
        *) echo "$line" ;;
        esac
    done < <(diff -rq "$1" "$2" 2>&1 || true)
}
# signed_zip_differences NAME: whether the release's ZIP NAME (unpacked in
# $work/release/NAME), its programs' signatures removed and the programs
# packed back as release.sh packs them (mode 0755, the entry date,
# zip -X -D -9, in place), is the rebuild's ZIP byte for byte. Says what
# differs when it is not.
signed_zip_differences() {
    local unpacked=$work/release/$1 candidate=$work/candidate.zip program output
    local -a programs
    mapfile -t programs < <(cd "$unpacked" && find . -type f -name '*.exe' | sed 's|^\./||' | sort)
    for program in "${programs[@]}"; do
        if ! output=$(osslsigncode remove-signature -in "$unpacked/$program" \
            -out "$unpacked/$program.unsigned" 2>&1); then
            echo "$program carries no signature that osslsigncode can remove: $(tail -1 <<<"$output")"
            return 1
        fi
        mv -f -- "$unpacked/$program.unsigned" "$unpacked/$program"
        chmod 0755 "$unpacked/$program"
        touch --date="@$epoch" "$unpacked/$program"
    done
    cp -- "$dir/$1" "$candidate"
    [ ${#programs[@]} -eq 0 ] ||
        (cd "$unpacked" && unset ZIPOPT ZIP && TZ=UTC zip -q -X -D -9 "$candidate" "${programs[@]}")
    cmp -s "$candidate" "$work/rebuilt/$1" && return 0
    output=$(differences "$unpacked" "$work/rebuild/$1")
    if [ -n "$output" ]; then
        sed 's/ differs$/ differs (compared without its signature)/' <<<"$output"
    else
        echo "the same files (the program without its signature), but the archive differs otherwise" \
            "(order, dates, modes or compression)"
    fi
    return 1
}
# BUILDINFO without what only a signed build records.
unsigned_record() { grep -v -e '^signed: ' -e '^signing-setting: ' "$1" || true; }

report=() checked=() notes=()
for name in "${listed[@]}"; do
    if [ -z "${rebuilt[$name]:-}" ]; then
        report+=("$name: the rebuild wrote no such file")
        continue
    elif [ "${published[$name]}" = "${rebuilt[$name]}" ]; then
        checked+=("$name")
        continue
    elif [ "$name" = BUILDINFO ]; then
        if [ "$signed" = yes ] &&
            [ "$(unsigned_record "$dir/BUILDINFO")" = "$(unsigned_record "$work/rebuilt/BUILDINFO")" ]; then
            checked+=("$name")
            continue
        fi
        output=$(diff "$dir/BUILDINFO" "$work/rebuilt/BUILDINFO" |
            sed -n -e 's/^< /in the release:  /p' -e 's/^> /in the rebuild:  /p' || true)
    else
        # Unpacked here, not in a subshell: a damaged archive stops the check.
        if ! output=$(unpack "$dir/$name" "$work/release/$name" 2>&1); then
            cannot "$name cannot be unpacked (a damaged archive?):" "$output"
        fi
        unpack "$work/rebuilt/$name" "$work/rebuild/$name"
        if [ "$signed" = yes ] && [[ $name == *.zip ]]; then
            if output=$(signed_zip_differences "$name"); then
                checked+=("$name")
                notes+=("the Windows program in $name compared without its signature")
                continue
            fi
        else
            output=$(differences "$work/release/$name" "$work/rebuild/$name")
            [ -n "$output" ] || output="the same files, but the archive differs otherwise (order, dates, modes or compression)"
        fi
    fi
    report+=("$name differs from the rebuild:" "    ${output//$'\n'/$'\n'        }")
done
for name in "${!rebuilt[@]}"; do
    [ -n "${published[$name]:-}" ] || report+=("$name: written by the rebuild, but not in the release")
done

if [ ${#report[@]} -gt 0 ]; then
    echo "not verified: $dir is not what commit ${commit:0:12} builds with the recorded settings:"
    printf '    %s\n' "${report[@]}"
    [ ${#hold[@]} -eq 0 ] || echo "    (the rebuild went on with --anyway, although: ${hold[0]%:})"
    exit 1
fi
# "a, b and c"
summary=$(printf '%s, ' "${checked[@]:0:${#checked[@]}-1}")
summary="${summary%, } and ${checked[-1]}"
echo "verified: $dir: ${summary# and } are what commit ${commit:0:12} builds with the recorded settings"
for note in "${notes[@]}"; do echo "    ($note)"; done
[ ${#unlisted[@]} -eq 0 ] || echo "    (not in SHA256SUMS, so not checked: ${unlisted[*]})"
