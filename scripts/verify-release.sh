#!/bin/bash
# Checks a published release against the source it names: rebuilds it from
# its BUILDINFO and compares, byte for byte, and says who signed it.
#
# Usage: scripts/verify-release.sh [--anyway] [--signer SHA256] DIR
#
# DIR holds the release as scripts/release.sh wrote it: its archives,
# SHA256SUMS and BUILDINFO. Every byte of it is treated as hostile: the
# archives are read as data by scripts/release-archive.py (Python's zipfile
# and tarfile), never unpacked by an archiver, and no name or text from the
# release is ever an option or a command. Rebuilding runs the scripts of the
# recorded commit: check from a repository you trust. In order:
#   1. SHA256SUMS and BUILDINFO must be UTF-8 text without control bytes;
#      the files must match SHA256SUMS, which must list BUILDINFO; the
#      archives must be whole, hold files and folders alone, under plain
#      relative names, and unpack to no more than 64 MiB;
#   2. this machine's toolchain must be the one BUILDINFO records, package
#      for package, and the release must have been built from a clean tree:
#      otherwise the rebuild could not give the same bytes, so the script
#      stops, naming what differs; --anyway goes on all the same. Only the
#      project's own settings are passed on, and an icon only when it is a
#      file tracked in the commit;
#   3. the recorded commit is checked out in a temporary work tree of this
#      script's repository, and release.sh of that commit runs there, with
#      the recorded settings and entry date, unsigned;
#   4. every file is compared with the rebuild's, whole. An archive that
#      differs has its entry list compared first (names, types, modes,
#      sizes), and nothing is read from it unless the lists agree. The
#      signature of a signed Windows program is moved onto the rebuilt
#      program (osslsigncode extract-signature, attach-signature), which is
#      packed as release.sh packs it, and the whole ZIP is compared; BUILDINFO
#      without its signing lines;
#   5. the signature is read: its signer's certificate (subject, SHA-256),
#      whether it chains to a root this machine trusts, its time stamp.
#      --signer SHA256 makes any other signer, or none, a failure.
#
# It prints "verified: ..." and the signer and exits 0, or says what differs
# and where and exits 1. A release it cannot check (a missing file, an
# unknown commit, a damaged archive, a failed rebuild) gets a message on
# standard error and status 1; wrong usage, status 2. All it prints goes
# through an escaping printer: no byte of the release reaches the terminal
# as a control sequence.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

usage() {
    echo "usage: scripts/verify-release.sh [--anyway] [--signer SHA256] DIR" >&2
    [ $# -eq 0 ] || echo "$1" >&2
    exit 2
}
anyway=false
dir=
signer=
while [ $# -gt 0 ]; do
    case $1 in
    --anyway) anyway=true ;;
    --signer | --signer=*)
        if [ "$1" = --signer ]; then
            [ $# -ge 2 ] || usage
            signer=$2
            shift
        else
            signer=${1#--signer=}
        fi
        signer=${signer//:/}
        signer=${signer,,}
        [[ $signer =~ ^[0-9a-f]{64}$ ]] ||
            usage "--signer takes the signing certificate's SHA-256 fingerprint: 64 hex digits, colons allowed"
        ;;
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
root=$(cd "$(dirname "$0")/.." && pwd)
helper=$root/scripts/release-archive.py
for tool in git dpkg-query sha256sum python3 osslsigncode openssl zip cmake; do
    command -v "$tool" >/dev/null ||
        cannot "$tool is not installed: bash scripts/install-deps.sh release installs what this script needs"
done
# archive COMMAND ARGS...: release-archive.py, isolated from the caller's
# Python settings.
archive() { python3 -I "$helper" "$@"; }
archive escape </dev/null >/dev/null 2>&1 ||
    cannot "python3 cannot run $helper: $(archive escape </dev/null 2>&1 | tail -1)"

# From here on, all output goes through the escaping printer; the exit trap
# waits for it to write the last line. It ignores Ctrl-C, which reaches the
# whole process group, so that it outlives this script's last words.
exec 3>&1 4>&2
exec 1> >(trap '' INT && archive escape >&3 2>&4)
out_printer=$!
exec 2> >(trap '' INT && archive escape >&4 2>&4)
err_printer=$!
work=
source=
cleanup() {
    local status=$?
    if [ -n "$source" ] && [ -e "$source" ]; then
        git -C "$root" worktree remove --force "$source" >/dev/null 2>&1 || true
    fi
    [ -z "$work" ] || rm -rf -- "$work"
    exec 1>&3 2>&4
    wait "$out_printer" "$err_printer" 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ -d "$dir" ] || cannot "no such directory"
dir=$(realpath -- "$dir")
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-verify.XXXXXXXX")
source=$work/source

# --- 1. The texts, the files against SHA256SUMS, the archives.
# plain NAME: whether DIR/NAME is a file, not a link or anything else.
plain() { [ -f "$dir/$1" ] && [ ! -L "$dir/$1" ]; }
# text NAME: refuses NAME unless it is UTF-8 text without control bytes, so
# that none of its lines can act on the terminal or hide a character.
text() {
    local output
    output=$(archive text "$dir/$1") || cannot "$1 is not plain text: $output"
}
plain SHA256SUMS || cannot "it holds no SHA256SUMS (a plain file, not a link)"
text SHA256SUMS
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
    [ -z "${published[${BASH_REMATCH[2]}]:-}" ] ||
        cannot "SHA256SUMS lists ${BASH_REMATCH[2]} twice"
    published[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
    listed+=("${BASH_REMATCH[2]}")
done <"$dir/SHA256SUMS"
[ -n "${published[BUILDINFO]:-}" ] ||
    cannot "its SHA256SUMS does not list BUILDINFO, the record of how the release was built"
missing=() mismatched=()
for name in "${listed[@]}"; do
    if [ -L "$dir/$name" ]; then
        cannot "$name is a link: a release holds files alone"
    elif ! plain "$name"; then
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
text BUILDINFO
# The archives must be whole, and hold nothing release.sh never writes,
# before anything is built.
for name in "${listed[@]}"; do
    case $name in
    *.zip | *.tar.gz) ;;
    *) continue ;;
    esac
    status=0
    output=$(archive check "$dir/$name") || status=$?
    case $status in
    0) ;;
    1) cannot "$name is not an archive as release.sh writes it: $output" ;;
    *) cannot "$name is damaged, although it matches SHA256SUMS: $output" ;;
    esac
done
unlisted=()
while IFS= read -r -d '' name; do
    name=${name#"$dir/"}
    [ "$name" = SHA256SUMS ] || [ -n "${published[$name]:-}" ] || unlisted+=("$name")
done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0 | sort -z)

# --- 2. The record: commit, tree, date, settings, toolchain.
commit='' tree='' epoch='' signed='' arch='' icon=''
settings=() packages=() unpackaged=()
# plain_path PATH: whether PATH is relative, goes neither up nor through
# "~", and holds no character CMake or a shell would read as more than
# itself.
plain_path() {
    [[ $1 =~ ^[A-Za-z0-9_+.,@%=\ -]+(/[A-Za-z0-9_+.,@%=\ -]+)*$ ]] &&
        [[ /$1/ != */./* && /$1/ != */../* && $1 != " "* && $1 != *" " ]]
}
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
        name=${value%%[:=]*}
        case $name in
        LAUNCHER_DOWNLOAD_ADDRESS | LAUNCHER_VERSION | LAUNCHER_PRODUCT_NAME | \
            LAUNCHER_FILE_DESCRIPTION | LAUNCHER_COMPANY_NAME) ;;
        LAUNCHER_OUTPUT_NAME)
            # A file name, not a path, and no option of the archivers.
            [[ ${value#*=} != */* && ${value#*=} != [-.]* ]] ||
                cannot "BUILDINFO gives an output name that is not a plain file name: ${value#*=}"
            ;;
        LAUNCHER_ICON)
            # A file of the commit alone (checked in the work tree below);
            # CMake would expand "~" and read a relative path from the top.
            icon=${value#*=}
            [ -z "$icon" ] || plain_path "$icon" ||
                cannot "BUILDINFO names an icon that is not a plain path inside the checkout ($icon): only a file of the commit, named relative to its top, can be rebuilt from it"
            ;;
        *) cannot "BUILDINFO gives a setting that this script does not pass on to a build: $name (it passes on the project's own settings alone, those of README.md's settings table)" ;;
        esac
        [[ $value =~ ^[A-Z_]+(:(STRING|FILEPATH|PATH))?= ]] ||
            cannot "BUILDINFO gives the setting $name a type this script does not pass on: $value"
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

echo "Rebuilding commit ${commit:0:12} in a temporary work tree, unsigned, with the recorded settings..."
git -C "$root" worktree add --detach "$source" "$commit" >"$work/git.log" 2>&1 ||
    cannot "could not check out commit $commit in a temporary work tree:" "$(cat "$work/git.log")"
# The icon: a file tracked in the commit, not a link, and where CMake looks
# for it, the same path once CMake has read it.
if [ -n "$icon" ]; then
    not_ours="BUILDINFO names an icon that is not a file of commit ${commit:0:12} ($icon): only a file of the commit can be rebuilt from it"
    tracked=$(git -C "$source" -c core.quotePath=false ls-files --stage --error-unmatch -- ":(literal)$icon" 2>/dev/null) ||
        cannot "$not_ours"
    [[ $tracked == 100[0-9][0-9][0-9]\ *$'\t'"$icon" && $tracked != *$'\n'* ]] || cannot "$not_ours"
    if [ ! -f "$source/$icon" ] || [ -L "$source/$icon" ] ||
        [ "$(realpath -e -- "$source/$icon")" != "$(realpath -e -- "$source")/$icon" ]; then
        cannot "$not_ours"
    fi
    cat >"$work/icon.cmake" <<'CMAKE'
get_filename_component(icon "${ICON}" ABSOLUTE BASE_DIR "${BASE}")
file(WRITE "${OUT}" "${icon}")
CMAKE
    if ! cmake -DICON="$icon" -DBASE="$source" -DOUT="$work/icon.path" -P "$work/icon.cmake" \
        >/dev/null 2>&1 || [ "$(cat "$work/icon.path")" != "$source/$icon" ]; then
        cannot "$not_ours"
    fi
fi
if ! (cd "$source" && env -u LAUNCHER_SIGN_PASSWORD -u LAUNCHER_SIGN_PASSWORD_FILE \
    SOURCE_DATE_EPOCH="$epoch" bash scripts/release.sh --dist "$work/rebuilt" "${settings[@]}") \
    >"$work/release.log" 2>&1 3>&- 4>&-; then
    cannot "the rebuild failed: release.sh of commit ${commit:0:12} stopped; its last lines:" \
        "$(tail -20 "$work/release.log")"
fi
declare -A rebuilt=()
while read -r hash name; do rebuilt[$name]=$hash; done <"$work/rebuilt/SHA256SUMS"

# --- 4. The comparison: whole files; for an archive that differs, its entry
# list first, and its entries' bytes only when the lists agree.
# Bytes read from an archive: bounded by the entry lists already compared,
# and by this, whatever they say.
read_limit=$((64 * 1024 * 1024))
signed_program='' # the release's signed program, once its ZIP is checked

# signed_zip NAME: whether the release's ZIP NAME is the rebuild's with the
# release program's signature on the rebuilt program, byte for byte: the
# signature is moved onto the rebuilt program, which is packed into the
# rebuild's ZIP as release.sh packs it (mode 0755, the entry date,
# zip -X -D -9, in place). Says what differs when it is not.
signed_zip() {
    local name=$1 entry candidate=$work/candidate.zip pack=$work/pack output
    local -a programs
    mapfile -t programs < <(archive programs "$work/rebuilt/$name")
    if [ ${#programs[@]} -ne 1 ]; then
        echo "the rebuild's ZIP holds ${#programs[@]} programs, not one"
        return 1
    fi
    entry=${programs[0]}
    archive entries "$dir/$name" "$work/rebuilt/$name" "$entry" || return 1
    archive extract "$dir/$name" "$entry" "$work/release.exe" "$read_limit" || return 1
    archive extract "$work/rebuilt/$name" "$entry" "$work/rebuilt.exe" "$read_limit" || return 1
    if ! output=$(osslsigncode extract-signature -in "$work/release.exe" \
        -out "$work/signature" 2>&1); then
        echo "\"$entry\" carries no signature that osslsigncode can read: $(tail -1 <<<"$output")"
        return 1
    fi
    # Its status is not the test: it also checks the signer's chain, and
    # fails for one this machine does not trust although the file is right.
    mkdir -p "$pack/$(dirname -- "$entry")"
    osslsigncode attach-signature -sigin "$work/signature" -in "$work/rebuilt.exe" \
        -out "$pack/$entry" >"$work/attach.log" 2>&1 || true
    if [ ! -s "$pack/$entry" ]; then
        echo "osslsigncode could not put the release's signature on the rebuilt program: $(tail -1 "$work/attach.log")"
        return 1
    fi
    chmod 0755 "$pack/$entry"
    touch --date="@$epoch" "$pack/$entry"
    cp -- "$work/rebuilt/$name" "$candidate"
    (cd "$pack" && unset ZIPOPT ZIP && TZ=UTC zip -q -X -D -9 "$candidate" "./$entry")
    cmp -s "$candidate" "$dir/$name" && return 0
    archive contents "$dir/$name" "$candidate" |
        sed 's/ differs$/ differs (compared with the release'"'"'s signature on the rebuilt program)/'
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
    elif [ "$signed" = yes ] && [[ $name == *.zip ]]; then
        if output=$(signed_zip "$name"); then
            signed_program=$work/release.exe
            checked+=("$name")
            notes+=("the Windows program in $name: the release's signature put on the rebuilt program, and the whole ZIP compared")
            continue
        fi
    elif [[ $name == *.zip || $name == *.tar.gz ]]; then
        if output=$(archive entries "$dir/$name" "$work/rebuilt/$name"); then
            output=$(archive contents "$dir/$name" "$work/rebuilt/$name") || true
        fi
    else
        output="its bytes differ"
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

# --- 5. Who vouches for the bytes: the signature, read from the release's
# program.
ca_file=/etc/ssl/certs/ca-certificates.crt
signature=()
unchecked=
if [ -n "$signed_program" ]; then
    # verify CA_FILE: osslsigncode's verdict on the signature against the
    # roots in CA_FILE; no certificate revocation list fetched from anywhere
    # a certificate names.
    verify() {
        local output status=0
        output=$(osslsigncode verify -ignore-cdp -CAfile "$1" -TSA-CAfile "$1" \
            -in "$signed_program" 2>&1) || status=$?
        printf '%s\n' "$output"
        [ $status -eq 0 ] && grep -q '^Signature verification: ok' <<<"$output"
    }
    if ! osslsigncode extract-signature -pem -in "$signed_program" -out "$work/signature.pem" \
        >/dev/null 2>&1 || ! openssl pkcs7 -in "$work/signature.pem" -print_certs \
        -out "$work/certificates.pem" >/dev/null 2>&1; then
        cannot "the certificates in the signature of its Windows program cannot be read"
    fi
    if [ -f "$ca_file" ] && trusted=$(verify "$ca_file"); then
        chain="the signature chains to a root this machine trusts ($ca_file)"
        said=$trusted
    elif said=$(verify "$work/certificates.pem"); then
        reason=$(sed -n 's/^[[:space:]]*Error: //p' <<<"${trusted:-}" | head -1)
        [ -f "$ca_file" ] || reason="there is no $ca_file here"
        chain="the signature does not chain to a root this machine trusts ($ca_file)${reason:+: $reason}"
    else
        if grep -q 'MISMATCH' <<<"$said"; then
            reason="it signs another program (the digest it signs is not the program's)"
        else
            reason=$(sed -n 's/^[[:space:]]*Error: //p' <<<"$said" | head -1)
        fi
        # A chain that stops below its root (signatures commonly leave the
        # root out) under an authority this machine does not trust: OpenSSL
        # checks no signature whose chain it cannot build, so the signature
        # can be neither confirmed nor refused here. The bytes are still the
        # commit's; the verdict says so, and --signer cannot be met.
        case $reason in
        "unable to get issuer certificate" | "unable to get local issuer certificate")
            unchecked=$reason
            chain="the signature does not chain to a root this machine trusts ($ca_file), and it leaves out the certificate its chain ends at, so whether it is sound could not be checked here: $reason"
            ;;
        *)
            echo "not verified: $dir: the signature of its Windows program does not verify, even against the certificates it carries${reason:+: $reason}"
            exit 1
            ;;
        esac
    fi
    # The signer: the certificate whose issuer and serial the signature names.
    serial=$(sed -n "/^Signer's certificate:/,/Serial/s/^[[:space:]]*Serial : *//p" <<<"$said" | head -1)
    issuer=$(sed -n "/^Signer's certificate:/,/Serial/s/^[[:space:]]*Issuer : *//p" <<<"$said" | head -1)
    mkdir -p "$work/certificates"
    awk -v dir="$work/certificates" '/-----BEGIN CERTIFICATE-----/ { n++ }
        n { print > (dir "/" n ".pem") }' "$work/certificates.pem"
    found=()
    for certificate in "$work"/certificates/*.pem; do
        [ -f "$certificate" ] || continue
        fields=$(openssl x509 -in "$certificate" -noout -serial -issuer -nameopt compat 2>/dev/null) ||
            continue
        if [ "$(sed -n 's/^serial=0*//p' <<<"$fields")" = "${serial#"${serial%%[!0]*}"}" ] &&
            [ "$(sed -n 's/^issuer=//p' <<<"$fields")" = "$issuer" ]; then
            found+=("$certificate")
        fi
    done
    [ ${#found[@]} -eq 1 ] ||
        cannot "the signature of its Windows program does not name one certificate of those it carries as its signer (${#found[@]} match)"
    fingerprint=$(openssl x509 -in "${found[0]}" -noout -fingerprint -sha256)
    fingerprint=${fingerprint#*=} fingerprint=${fingerprint//:/} fingerprint=${fingerprint,,}
    subject=$(openssl x509 -in "${found[0]}" -noout -subject -nameopt oneline,-esc_msb)
    subject=${subject#subject=}
    stamp=$(sed -n 's/^[[:space:]]*Timestamp time: //p' <<<"$said" | head -1)
    if [ -z "$stamp" ]; then
        stamp=none
    elif [[ $stamp =~ ^[A-Z][a-z]{2}\ +[0-9]{1,2}\ [0-9:.]+\ [0-9]{4}\ GMT$ ]]; then
        stamp=$(date -u -d "$stamp" '+%Y-%m-%d %H:%M:%S UTC' 2>/dev/null || printf '%s' "$stamp")
    fi
    count=$(grep -c '^Signature Index: ' <<<"$said" || true)
    signature=("signed by: $subject, SHA-256 $fingerprint" "    $chain" "    time stamp: $stamp")
    [ "${count:-1}" -le 1 ] ||
        signature+=("    (the program carries $count signatures: the first is named)")
    if [ -n "$signer" ] && [ -n "$unchecked" ]; then
        echo "not verified: $dir: signed by $subject, SHA-256 $fingerprint, but whether the signature is sound could not be checked here ($unchecked), so --signer cannot be met"
        exit 1
    fi
    if [ -n "$signer" ] && [ "$signer" != "$fingerprint" ]; then
        echo "not verified: $dir: signed by $subject, SHA-256 $fingerprint, not by the signer given with --signer (SHA-256 $signer)"
        exit 1
    fi
else
    signature=("signed by: nobody: the release is unsigned (its Windows program carries no signature)")
    if [ -n "$signer" ]; then
        echo "not verified: $dir: it is unsigned, and --signer asks for a signature by SHA-256 $signer"
        exit 1
    fi
fi

# "a, b and c"
summary=$(printf '%s, ' "${checked[@]:0:${#checked[@]}-1}")
summary="${summary%, } and ${checked[-1]}"
echo "verified: $dir: ${summary# and } are what commit ${commit:0:12} builds with the recorded settings"
for note in "${notes[@]}"; do echo "    ($note)"; done
[ ${#unlisted[@]} -eq 0 ] || echo "    (not in SHA256SUMS, so not checked: ${unlisted[*]})"
printf '%s\n' "${signature[@]}"
