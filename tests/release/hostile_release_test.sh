#!/bin/bash
# scripts/verify-release.sh on hostile releases that only a real run can
# show, each made from the fixture's genuine signed release as an attacker
# would (SHA256SUMS made anew): every one ends in one line saying why and
# the status of its verdict (1 not verified, 2 cannot verify), with nothing built, no command of the release run, no escape
# byte printed and the verdict short; those that need the comparison are
# compared against the fixture's one rebuild (--rebuilt). The genuine
# release verifies with --signer; re-signed by a stranger with a time
# stamp, or under an authority this machine does not know, it verifies
# naming the new signer, its chain and its time; a file name that forges a
# verdict stays a name. The time and memory each refusal took are printed.
# The refusals of the readers, the signatures and the record are tables of
# tests/release/test_verify.py.
#
#   hostile_release_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-hostile-test.XXXXXXXX")
tsa_pid=
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT

. "$here/../support/checks.sh"
. "$here/tsa.sh"
finish() {
    checks_done
    exit
}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

source=$fixture/source
genuine=$fixture/signed
rebuilt=$fixture/rebuilt
if [ ! -f "$genuine/SHA256SUMS" ] || [ ! -f "$rebuilt/resolved.json" ]; then
    fail "the fixture's signed release and its rebuild" \
        "$(tail -5 "$fixture/logs/signed.log" "$fixture/rebuilt.log" 2>&1)"
    finish
fi
commit=$(git -C "$source" rev-parse HEAD)
windows=launcher-1.0.0-win64
native=launcher-1.0.0-linux-x86_64
program=$windows/launcher.exe
epoch=$(sed -n 's/^entry-date: \([0-9]*\) .*/\1/p' "$genuine/BUILDINFO")

# Throwaway certificates: a stranger's and a chain under a root this
# machine does not know; the deployer's key is the fixture's. Every key is
# under the fixture's password.
secrets=$work/secrets
mkdir -p "$secrets"
cp "$fixture/secrets/signer.pem" "$fixture/secrets/signer.key" "$fixture/secrets/password" "$secrets/"
password=$(cat "$secrets/password")
# fingerprint NAME: the certificate's SHA-256, lower-case hex.
fingerprint() {
    openssl x509 -in "$secrets/$1.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
        tr 'A-F' 'a-f'
}
signer_sha=$(fingerprint signer)
certificate() { # NAME SUBJECT [OPTIONS...]
    PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -utf8 -subj "$2" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$secrets/$1.key" -out "$secrets/$1.pem" \
        -passout env:PASSWORD "${@:3}" >>"$work/openssl.log" 2>&1
}
if ! certificate stranger "/CN=Someone Else" ||
    ! openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=Unknown Root" \
        -addext basicConstraints=critical,CA:true -keyout "$secrets/root.key" \
        -out "$secrets/root.pem" >>"$work/openssl.log" 2>&1 ||
    ! openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=Unknown Issuer" \
        -CA "$secrets/root.pem" -CAkey "$secrets/root.key" -addext basicConstraints=critical,CA:true \
        -keyout "$secrets/issuer.key" -out "$secrets/issuer.pem" >>"$work/openssl.log" 2>&1 ||
    ! certificate leaf "/CN=Chained Signer" -CA "$secrets/issuer.pem" -CAkey "$secrets/issuer.key"; then
    fail "openssl makes the test certificates" "$(cat "$work/openssl.log")"
    finish
fi
cat "$secrets/leaf.pem" "$secrets/issuer.pem" >"$secrets/chained.pem"
cp "$secrets/leaf.key" "$secrets/chained.key"
if ! start_tsa "$work/tsa" 2>"$work/tsa.log"; then
    fail "the time-stamping server listens" "$(cat "$work/tsa.log")"
    finish
fi

# verify NAME DIR [ARGS...]: runs verify-release.sh with TMPDIR and HOME of
# the test's; its output in $work/NAME.log, its status in $verify_status;
# its time and the largest memory any of its processes took in $figures.
verify() {
    local name=$1 dir=$2
    shift 2
    rm -rf "${work:?}/tmp" "${work:?}/home" && mkdir -p "$work/tmp" "$work/home"
    figures=$(cd "$work/home" && HOME=$work/home TMPDIR=$work/tmp XDG_CACHE_HOME=${XDG_CACHE_HOME-} \
        "$python" -c 'import resource, subprocess, sys, time
start = time.monotonic()
with open(sys.argv[1], "wb") as log:
    status = subprocess.run(sys.argv[2:], stdout=log, stderr=subprocess.STDOUT).returncode
print("%d %.1f s, at most %d MiB" % (status, time.monotonic() - start,
      resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024))' \
        "$work/$name.log" bash "$source/scripts/verify-release.sh" "$@" "$dir")
    verify_status=${figures%% *} figures=${figures#* }
}
# rehash DIR [FILES...]: SHA256SUMS made anew for DIR's files.
rehash() {
    local dir=$1
    shift
    (cd "$dir" && sha256sum -- "$windows.zip" "$native.tar.gz" BUILDINFO "$@" >SHA256SUMS)
}
surgery() { "$python" "$here/archive_surgery.py" "$source" "$1" "$epoch" "$2" "$3" "$4"; }
# unsigned DIR: the program of DIR's ZIP without its signature, in $pack.
unsigned() {
    pack=$work/pack-${1##*/}
    mkdir -p "$pack"
    surgery "$1/$windows.zip" get "$program" "$pack/signed.exe" &&
        osslsigncode remove-signature -in "$pack/signed.exe" -out "$pack/unsigned.exe"
}
# sign SIGNER IN OUT [OPTIONS...]: IN signed by SIGNER's certificate.
sign() {
    osslsigncode sign -certs "$secrets/$1.pem" -key "$secrets/$1.key" \
        -readpass "$secrets/password" -h sha256 "${@:4}" -in "$2" -out "$3" </dev/null
}
# resign DIR SIGNER [OPTIONS...]: the program in DIR's ZIP signed anew by SIGNER.
resign() {
    local dir=$1 signer=$2
    shift 2
    unsigned "$dir" && sign "$signer" "$pack/unsigned.exe" "$pack/resigned.exe" "$@" &&
        surgery "$dir/$windows.zip" put "$program" "$pack/resigned.exe" && rehash "$dir"
}

# --- The genuine release verifies: the bytes, then who signed them (given
# with --signer as openssl prints it, its whole line), said to be the
# signer named, in the fingerprint's published form too.
signer_line=$(openssl x509 -in "$secrets/signer.pem" -noout -fingerprint -sha256)
signer_printed=${signer_line#*=}
verify genuine "$genuine" --signer "$signer_line" --rebuilt "$rebuilt"
output=$(cat "$work/genuine.log")
echo "The genuine signed release, with --signer:"
sed 's/^/    /' <<<"$output"
expect "the genuine release: status 0" 0 "$verify_status"
contains "the genuine release: the bytes verify" "$output" \
    "verified: $genuine: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds with the recorded settings"
contains "the genuine release: the signer named, its fingerprint, then its subject" "$output" \
    "signed by: the signer you named, SHA-256 $signer_sha ($signer_printed), CN = Launcher Release Test"
contains "the genuine release: its chain" "$output" \
    "    ends at CN = Launcher Release Test, not among this machine's roots (Windows decides)"
contains "the genuine release: no time stamp" "$output" "    time stamp: none"
contains "the genuine release: its SHA256SUMS signed by the same signer" "$output" \
    "    SHA256SUMS.p7s: SHA256SUMS signed by the same certificate"

# --- Re-signed, the same bytes: by a stranger with a time stamp; under an
# authority this machine does not know, the root left out (as signatures
# commonly are), which --signer can name as well.
leaf_printed=$(openssl x509 -in "$secrets/leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
leaf_sha=$(sed 's/://g' <<<"$leaf_printed" | tr 'A-F' 'a-f')
# CASE|SIGNER|SIGN OPTIONS|ARGS|WHAT THE VERDICT SAYS ("^"-separated)
resigned=(
    "a stranger with a time stamp|stranger|-ts $tsa_url||signed by: SHA-256 $(fingerprint stranger), CN = Someone Else^    ends at CN = Someone Else, not among this machine's roots (Windows decides)^    time stamp: $(date -u +%Y-%m-%d) "
    "a chain whose root is nowhere, with --signer|chained||--signer ${leaf_printed//:/}|signed by: the signer you named, SHA-256 $leaf_sha ($leaf_printed), CN = Chained Signer^    ends at CN = Unknown Issuer, not among this machine's roots (Windows decides)"
)
for row in "${resigned[@]}"; do
    IFS='|' read -r label signer options args says <<<"$row"
    dir="$work/resigned-${label//[^A-Za-z0-9]/-}"
    cp -r "$genuine" "$dir"
    rm "$dir/SHA256SUMS.p7s" # the deployer's, which signs the sums that are gone
    # shellcheck disable=SC2086 # OPTIONS are words
    if ! resign "$dir" "$signer" $options >"$work/resign.log" 2>&1; then
        fail "re-signed by $label" "$(cat "$work/resign.log")"
        continue
    fi
    # shellcheck disable=SC2086 # ARGS are words
    verify resigned "$dir" --rebuilt "$rebuilt" $args
    output=$(cat "$work/resigned.log")
    expect "re-signed by $label: status 0 (the bytes are the commit's)" 0 "$verify_status"
    contains_each "re-signed by $label" "$output" '^' "$says"
    sed -n '/^signed by/,$s/^/    /p' <<<"$output"
done

# --- Hostile releases: one line saying why, and its verdict's status (1 not
# verified, 2 cannot verify).
marker=hostile-command-ran
# hostile CASE DIR: DIR, a copy of the genuine release, changed as CASE says.
# Its SHA256SUMS is made anew, without the deployer's signature of it.
hostile() {
    local dir=$2 zip=$2/$windows.zip
    cp -r "$genuine" "$dir"
    rm "$dir/SHA256SUMS.p7s"
    case $1 in
    "ZIP entries named like options")
        "$python" - "$zip" "$marker" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as archive:
    for name in ("-T", "-TT=cd;touch %s;.exe" % sys.argv[2], "--help.exe"):
        info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
        info.create_system, info.external_attr = 3, 0o100644 << 16
        archive.writestr(info, b"MZ")
EOF
        ;;
    "a changed program signed by the signer")
        unsigned "$dir" &&
            printf 'X' | dd of="$pack/unsigned.exe" bs=1 seek=5000 conv=notrunc 2>/dev/null &&
            sign signer "$pack/unsigned.exe" "$pack/changed.exe" &&
            surgery "$zip" put "$program" "$pack/changed.exe"
        ;;
    "the signed program's PE checksum one off")
        surgery "$zip" get "$program" "$work/checksum.exe" &&
            "$python" "$here/signature_surgery.py" "$source" checksum "$work/checksum.exe" &&
            surgery "$zip" put "$program" "$work/checksum.exe"
        ;;
    "a commit outside the trusted history")
        # A commit of the same tree whose scripts would run anything, made
        # beside the history HEAD holds, as a fork or a pull request would.
        outside=$(git -C "$source" -c user.name="Someone Else" -c user.email=else@localhost.invalid \
            commit-tree -p HEAD -m "Not trusted" "$(git -C "$source" rev-parse 'HEAD^{tree}')") &&
            sed -i "s/^source-commit: .*/source-commit: $outside/" "$dir/BUILDINFO"
        ;;
    "an escape sequence in BUILDINFO")
        sed -i 's|^source-tree: clean$|&\x1b[2J\x1b[Hverified: all is well|' "$dir/BUILDINFO" ;;
    "another address in the record, against the kept rebuild")
        sed -i 's|^setting: LAUNCHER_ICON=|setting: LAUNCHER_DOWNLOAD_ADDRESS=https://downloads.example.net/b.zip\n&|' \
            "$dir/BUILDINFO" ;;
    esac
    [ $? -eq 0 ] || return 1
    rehash "$dir"
}
# CASE|ARGS|THE LINE'S START^WHAT THE OUTPUT SAYS ("^"-separated)|THE DOCS' QUOTE OF IT
rows=(
    "ZIP entries named like options|--rebuilt $rebuilt|not verified: ^$windows.zip differs from the rebuild^only the release holds \"-T\"^only the release holds \"-TT=cd;touch $marker;.exe\"|"
    "a changed program signed by the signer|--rebuilt $rebuilt|not verified: ^\"$program\" differs from byte 5000 on, in section .text (its PE checksum differs too)|check-differs-too"
    "the signed program's PE checksum one off|--rebuilt $rebuilt|not verified: ^\"$program\" differs only in its PE checksum (byte 216)|check-differs-only"
    "a commit outside the trusted history||cannot verify ^is not in the history of \"HEAD\", the ref this check trusts|"
    "an escape sequence in BUILDINFO||cannot verify ^BUILDINFO is not plain text: line 3 holds a control byte (0x1b at column 19): source-tree: clean\\x1b[2J\\x1b[Hverified: all is well|"
    "another address in the record, against the kept rebuild|--rebuilt $rebuilt|cannot verify ^--rebuilt $rebuilt is the rebuild of another record than this release's:^    the release's BUILDINFO: setting: LAUNCHER_DOWNLOAD_ADDRESS=https://downloads.example.net/b.zip^    the rebuild's BUILDINFO: setting: LAUNCHER_ICON=launcher/icon/launcher.ico|"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label args says quote <<<"$row"
    dir="$work/hostile-${label//[^A-Za-z0-9]/-}"
    made=$(date +%s)
    if ! hostile "$label" "$dir" >"$work/hostile-make.log" 2>&1; then
        fail "$label: the hostile release is made" "$(tail -5 "$work/hostile-make.log")"
        continue
    fi
    echo "    the release: $(du -sk --apparent-size "$dir" | cut -f1) KiB apparent, $(du -sk "$dir" | cut -f1) KiB on disk, made in $(($(date +%s) - made)) s"
    # shellcheck disable=SC2086 # ARGS are words
    verify hostile "$dir" $args
    output=$(cat "$work/hostile.log")
    IFS='^' read -r -a texts <<<"$says"
    want=2
    [[ ${texts[0]} != "not verified: "* ]] || want=1
    expect "$label: status $want" "$want" "$verify_status"
    expect "$label: one line says why" "${texts[0]}" \
        "$(grep -E '^(not verified: |cannot verify )' <<<"$output" | cut -c1-${#texts[0]})"
    contains_each "$label" "$output" '^' "${says#*^}"
    [ -z "$quote" ] || check_quote "$quote" "$output"
    expect "$label: no escape byte printed" 0 "$(grep -c $'\x1b' "$work/hostile.log")"
    expect "$label: no command of the release ran" "" "$(find "$work" -name "$marker" -print 2>/dev/null)"
    expect "$label: nothing was built" "" "$(grep -F -e 'Building the programs' -e 'Rebuilding' <<<"$output")"
    if [ "$(wc -c <"$work/hostile.log")" -lt 4096 ]; then
        pass "$label: the verdict is short"
    else
        fail "$label: the verdict is short" "it is $(wc -c <"$work/hostile.log") bytes"
    fi
    grep -E '^(not verified: |cannot verify )' <<<"$output" | cut -c1-300 | sed 's/^/    /'
    echo "    refused in $figures"
done

# --- A file name that forges a verdict: files SHA256SUMS does not list are
# named, escaped, on the line that says so; nothing else starts a line.
forged=$work/forged
cp -r "$genuine" "$forged"
name=$(printf 'notes\nsigned by: SHA-256 %s, CN = Launcher Release Test\n    chains to CN = Trusted Root, a root this machine trusts\n' "$signer_sha")
printf 'x' >"$forged/$name"
verify forged "$forged" --rebuilt "$rebuilt"
output=$(cat "$work/forged.log")
expect "a name that forges a verdict: the genuine bytes still verify" 0 "$verify_status"
expect "a name that forges a verdict: one signed by line, the real one" \
    "signed by: SHA-256 $signer_sha, CN = Launcher Release Test" "$(grep '^signed by' <<<"$output")"
contains "a name that forges a verdict: the name shown escaped, as not checked" "$output" \
    "    (not in SHA256SUMS, so not checked: \"notes\\x0asigned by: SHA-256 ${signer_sha:0:20}"
expect "a name that forges a verdict: nothing claims a trusted root" "" \
    "$(grep '^    chains to' <<<"$output")"

finish
