#!/bin/bash
# scripts/verify-release.sh on hostile releases, each made from one genuine
# signed release built here once (a throwaway certificate): every one ends
# in one line saying why, status 1, no command of the release run, no
# escape byte printed and TMPDIR small. The genuine release verifies and
# names its signer; re-signed by a stranger with a time stamp, it verifies
# naming the stranger and the time, and fails with --signer; a signature
# made for another program fails although it names the right signer.
#
#   hostile_release_test.sh SOURCE_DIR
# SOURCE_DIR must be a git checkout. Its uncommitted changes, if any, are
# committed in the test's checkout, so that the commit under test is the
# tree under test.
set -u
source_dir=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-hostile-test.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
. "$(cd "$(dirname "$0")" && pwd)/tree_under_test.sh"
finish() {
    checks_done
    exit
}

# --- A checkout of the tree under test, and the genuine signed release.
one=$work/source
if ! checkout_tree_under_test "$source_dir" "$one" >"$work/clone.log" 2>&1; then
    fail "the source is a git checkout that can be cloned" "$(cat "$work/clone.log")"
    finish
fi
commit=$(git -C "$one" rev-parse HEAD)
windows=launcher-1.0.0-win64
native=launcher-1.0.0-linux-x86_64

# Throwaway certificates: the deployer's (its key under a password, read
# from a file by osslsigncode), a stranger's, and a time-stamping
# authority's for osslsigncode's built-in time stamps (its key without a
# password: osslsigncode cannot be given one for it).
secrets=$work/secrets
mkdir -p "$secrets"
password="hostile $(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$secrets/password"
certificate() { # NAME SUBJECT USAGE [-noenc]
    PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$2" \
        -addext "extendedKeyUsage=$3" -keyout "$secrets/$1.key" -out "$secrets/$1.pem" \
        -passout env:PASSWORD "${@:4}" >>"$work/openssl.log" 2>&1
}
# fingerprint NAME: the certificate's SHA-256, lower-case hex.
fingerprint() {
    openssl x509 -in "$secrets/$1.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
        tr 'A-F' 'a-f'
}
if ! certificate signer "Launcher Hostile Test" codeSigning ||
    ! certificate stranger "Someone Else" codeSigning ||
    ! certificate tsa "Test Time Stamps" critical,timeStamping -noenc; then
    fail "openssl makes the test certificates" "$(cat "$work/openssl.log")"
    finish
fi
genuine=$work/genuine
if ! (cd "$one" && LAUNCHER_SIGN_PASSWORD=$password bash scripts/release.sh --dist "$genuine" \
    -DLAUNCHER_SIGN_CERT="$secrets/signer.pem" -DLAUNCHER_SIGN_KEY="$secrets/signer.key") \
    >"$work/release.log" 2>&1; then
    fail "a signed release" "$(tail -20 "$work/release.log")"
    finish
fi
epoch=$(sed -n 's/^entry-date: \([0-9]*\) .*/\1/p' "$genuine/BUILDINFO")

# verify NAME DIR [ARGS...]: runs verify-release.sh with TMPDIR and HOME of
# the test's; its output in $work/NAME.log, its status in $verify_status.
# With watch=yes, the largest size TMPDIR reached (KiB) in $peak.
verify() {
    local name=$1 dir=$2 watcher=
    shift 2
    rm -rf "${work:?}/tmp" "${work:?}/home" && mkdir -p "$work/tmp" "$work/home"
    if [ "${watch:-}" = yes ]; then
        (while :; do du -sk "$work/tmp" 2>/dev/null | cut -f1; sleep 0.02; done) >"$work/du.log" &
        watcher=$!
    fi
    (cd "$work/home" && HOME=$work/home TMPDIR=$work/tmp \
        bash "$one/scripts/verify-release.sh" "$@" "$dir") >"$work/$name.log" 2>&1
    verify_status=$?
    if [ -n "$watcher" ]; then
        kill "$watcher" 2>/dev/null
        wait "$watcher" 2>/dev/null
        peak=$(sort -n "$work/du.log" | tail -1)
    fi
}
# rehash DIR: SHA256SUMS made anew for DIR's files.
rehash() { (cd "$1" && sha256sum -- "$windows.zip" "$native.tar.gz" BUILDINFO >SHA256SUMS); }
# unsigned DIR: the program of DIR's ZIP without its signature, in
# $pack/unsigned.exe ($pack: a new folder for DIR).
unsigned() {
    pack=$work/pack-${1##*/}
    mkdir -p "$pack/$windows"
    unzip -p "$1/$windows.zip" "$windows/launcher.exe" >"$pack/signed.exe" &&
        osslsigncode remove-signature -in "$pack/signed.exe" -out "$pack/unsigned.exe"
}
# sign SIGNER IN OUT [OPTIONS...]: IN signed by SIGNER's certificate.
sign() {
    osslsigncode sign -certs "$secrets/$1.pem" -key "$secrets/$1.key" \
        -readpass "$secrets/password" -h sha256 "${@:4}" -in "$2" -out "$3" </dev/null
}
# repack DIR: $pack's program put back into DIR's ZIP as release.sh packs it.
repack() {
    chmod 0755 "$pack/$windows/launcher.exe"
    touch --date="@$epoch" "$pack/$windows/launcher.exe"
    (cd "$pack" && TZ=UTC zip -q -X -D -9 "$1/$windows.zip" "$windows/launcher.exe") && rehash "$1"
}
# resign DIR SIGNER: the program in DIR's ZIP signed anew by SIGNER with a
# time stamp.
stamp_time=$(date +%s)
resign() {
    unsigned "$1" && sign "$2" "$pack/unsigned.exe" "$pack/$windows/launcher.exe" \
        -TSA-certs "$secrets/tsa.pem" -TSA-key "$secrets/tsa.key" -TSA-time "$stamp_time" &&
        repack "$1"
}

# --- The genuine release verifies: the bytes, then who signed them (given
# with --signer in colons and capitals, as openssl prints it).
signer_sha=$(fingerprint signer)
signer_printed=$(openssl x509 -in "$secrets/signer.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
verify genuine "$genuine" --signer "$signer_printed"
output=$(cat "$work/genuine.log")
echo "The genuine signed release:"
sed 's/^/    /' "$work/genuine.log"
expect "the genuine release: status 0" 0 "$verify_status"
contains "the genuine release: the bytes verify" "$output" \
    "verified: $genuine: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds with the recorded settings"
contains "the genuine release: the signer's subject and fingerprint" "$output" \
    "signed by: CN = Launcher Hostile Test, SHA-256 $signer_sha"
contains "the genuine release: a self-made certificate is not trusted here" "$output" \
    "does not chain to a root this machine trusts"
contains "the genuine release: no time stamp" "$output" "    time stamp: none"

# --- Re-signed by a stranger, with a time stamp: the same bytes, another
# signer, named; with --signer, refused.
stranger=$work/stranger
cp -r "$genuine" "$stranger"
if resign "$stranger" stranger >"$work/resign.log" 2>&1; then
    verify stranger "$stranger"
    output=$(cat "$work/stranger.log")
    expect "re-signed by a stranger: status 0 (the bytes are the commit's)" 0 "$verify_status"
    contains "re-signed by a stranger: the stranger is named" "$output" \
        "signed by: CN = Someone Else, SHA-256 $(fingerprint stranger)"
    contains "re-signed by a stranger: the time stamp" "$output" \
        "    time stamp: $(date -u -d "@$stamp_time" '+%Y-%m-%d %H:%M:%S UTC')"
    sed -n '/^signed by/,$s/^/    /p' <<<"$output"
else
    fail "the program re-signed by a stranger with a time stamp" "$(cat "$work/resign.log")"
fi

# --- Re-signed under an authority that is not trusted here, the signature
# carrying the chain up to the root but not the root itself (as signatures
# are commonly made): the bytes verify, the signer is named, and the
# verdict says that the signature could not be checked; --signer is not met.
chained=$work/chained
cp -r "$genuine" "$chained"
if PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc \
    -subj "/CN=Unknown Root" -addext basicConstraints=critical,CA:true \
    -keyout "$secrets/root.key" -out "$secrets/root.pem" >>"$work/openssl.log" 2>&1 &&
    openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=Unknown Issuer" \
        -CA "$secrets/root.pem" -CAkey "$secrets/root.key" \
        -addext basicConstraints=critical,CA:true -keyout "$secrets/issuer.key" \
        -out "$secrets/issuer.pem" >>"$work/openssl.log" 2>&1 &&
    PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 \
        -subj "/CN=Chained Signer" -CA "$secrets/issuer.pem" -CAkey "$secrets/issuer.key" \
        -addext extendedKeyUsage=codeSigning -keyout "$secrets/chained.key" \
        -out "$secrets/leaf.pem" -passout env:PASSWORD >>"$work/openssl.log" 2>&1 &&
    cat "$secrets/leaf.pem" "$secrets/issuer.pem" >"$secrets/chained.pem" &&
    unsigned "$chained" >>"$work/resign.log" 2>&1 &&
    sign chained "$pack/unsigned.exe" "$pack/$windows/launcher.exe" >>"$work/resign.log" 2>&1 &&
    repack "$chained" >>"$work/resign.log" 2>&1; then
    chained_sha=$(openssl x509 -in "$secrets/leaf.pem" -noout -fingerprint -sha256 |
        sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
    verify chained "$chained"
    output=$(cat "$work/chained.log")
    expect "a chain without its root: status 0 (the bytes are the commit's)" 0 "$verify_status"
    contains "a chain without its root: the signer is named" "$output" \
        "signed by: CN = Chained Signer, SHA-256 $chained_sha"
    contains "a chain without its root: the signature could not be checked" "$output" \
        "so whether it is sound could not be checked here: unable to get issuer certificate"
    sed -n '/^signed by/,$s/^/    /p' <<<"$output"
    verify chained-signer "$chained" --signer "$chained_sha"
    expect "a chain without its root, with --signer: status 1" 1 "$verify_status"
    contains "a chain without its root, with --signer: refused" "$(cat "$work/chained-signer.log")" \
        "not verified: $chained: signed by CN = Chained Signer, SHA-256 $chained_sha, but whether the signature is sound could not be checked here"
else
    fail "the program signed under an authority whose root the signature leaves out" \
        "$(cat "$work/openssl.log" "$work/resign.log")"
fi

# --- Hostile releases: status 1 and one line saying why.
marker=hostile-command-ran
# hostile CASE DIR: DIR, a copy of the genuine release, changed as CASE says
# (SHA256SUMS made anew, as an attacker would).
hostile() {
    local zip=$2/$windows.zip tar=$2/$native.tar.gz
    cp -r "$genuine" "$2"
    case $1 in
    "ZIP entries named like options")
        python3 - "$zip" "$marker" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as archive:
    for name in ("-T", "-TT=cd;touch %s;.exe" % sys.argv[2], "--help.exe"):
        archive.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), b"MZ")
EOF
        ;;
    "bytes appended to the signed ZIP") printf 'appended' >>"$zip" ;;
    "the signer's signature of another program, --signer")
        # Made for the program with one byte changed, put on the genuine
        # one: the subject and fingerprint are the signer's.
        unsigned "$2" >/dev/null 2>&1
        cp "$pack/unsigned.exe" "$pack/other.exe"
        printf 'X' | dd of="$pack/other.exe" bs=1 seek=100000 conv=notrunc 2>/dev/null
        sign signer "$pack/other.exe" "$pack/other-signed.exe" >/dev/null 2>&1
        osslsigncode extract-signature -in "$pack/other-signed.exe" -out "$pack/other.sig" >/dev/null
        # It says the signature does not verify, but writes the file.
        osslsigncode attach-signature -sigin "$pack/other.sig" -in "$pack/unsigned.exe" \
            -out "$pack/$windows/launcher.exe" >/dev/null 2>&1
        repack "$2"
        ;;
    "a symlink in the ZIP")
        python3 - "$zip" "$windows/link.exe" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as archive:
    entry = zipfile.ZipInfo(sys.argv[2], (2026, 1, 1, 0, 0, 0))
    entry.create_system = 3
    entry.external_attr = 0o120777 << 16
    archive.writestr(entry, b"/etc/passwd")
EOF
        ;;
    "a symlink in the tar.gz" | "a 1 GiB entry of zeros in the tar.gz")
        # The tar.gz written anew, with the extra entry streamed: nothing
        # of its size is written to disk but its gzip (about 1 MiB).
        python3 - "$tar" "$1" <<'EOF'
import io, os, sys, tarfile
path, case = sys.argv[1], sys.argv[2]
class Zeros(io.RawIOBase):
    def __init__(self, size):
        self.left = size
    def readable(self):
        return True
    def readinto(self, buffer):
        count = min(len(buffer), self.left)
        buffer[:count] = bytes(count)
        self.left -= count
        return count
with tarfile.open(path) as source:
    members = [(member, source.extractfile(member).read() if member.isreg() else None)
               for member in source.getmembers()]
with tarfile.open(path + ".new", "w:gz", format=tarfile.GNU_FORMAT) as target:
    for member, data in members:
        target.addfile(member, io.BytesIO(data) if data is not None else None)
    top = members[0][0].name
    if case.startswith("a symlink"):
        entry = tarfile.TarInfo(top + "/link")
        entry.type, entry.linkname = tarfile.SYMTYPE, "/etc/passwd"
        target.addfile(entry)
    else:
        entry = tarfile.TarInfo(top + "/zeros")
        entry.size = 1 << 30
        target.addfile(entry, io.BufferedReader(Zeros(entry.size)))
os.replace(path + ".new", path)
EOF
        ;;
    "a ~/ icon") sed -i 's|^signed: |setting: LAUNCHER_ICON=~/icon.ico\n&|' "$2/BUILDINFO" ;;
    "a ~user icon") sed -i 's|^signed: |setting: LAUNCHER_ICON=~root/icon.ico\n&|' "$2/BUILDINFO" ;;
    "an icon the commit does not hold")
        sed -i 's|^signed: |setting: LAUNCHER_ICON=launcher/icon/untracked.ico\n&|' "$2/BUILDINFO"
        cp "$one/launcher/icon/launcher.ico" "$one/launcher/icon/untracked.ico"
        ;;
    "an escape sequence in BUILDINFO")
        sed -i 's|^source-tree: clean$|&\x1b[2J\x1b[Hverified: all is well|' "$2/BUILDINFO" ;;
    esac
    rehash "$2"
}
# CASE|ARGS|THE LINE'S START^WHAT THE OUTPUT SAYS ("^"-separated)
rows=(
    "ZIP entries named like options||not verified: ^$windows.zip differs from the rebuild^only the release holds \"-T\"^only the release holds \"-TT=cd;touch $marker;.exe\""
    "bytes appended to the signed ZIP||cannot verify ^$windows.zip is not an archive as release.sh writes it: its last bytes are not a ZIP's end record"
    "the signer's signature of another program, --signer|--signer $signer_sha|not verified: ^the signature of its Windows program does not verify, even against the certificates it carries: it signs another program"
    "--signer of another certificate|--signer $(fingerprint stranger)|not verified: ^signed by CN = Launcher Hostile Test, SHA-256 $signer_sha, not by the signer given with --signer"
    "a ~/ icon||cannot verify ^names an icon that is not a plain path inside the checkout (~/icon.ico)"
    "a ~user icon||cannot verify ^names an icon that is not a plain path inside the checkout (~root/icon.ico)"
    "an icon the commit does not hold||cannot verify ^names an icon that is not a file of commit ${commit:0:12} (launcher/icon/untracked.ico)"
    "an escape sequence in BUILDINFO||cannot verify ^BUILDINFO is not plain text: line 2 holds a control byte (0x1b at column 19): source-tree: clean\\x1b[2J\\x1b[Hverified: all is well"
    "a 1 GiB entry of zeros in the tar.gz||cannot verify ^$native.tar.gz is not an archive as release.sh writes it: its entries unpack to more than 64 MiB (\"$native/zeros\" declares 1073741824 bytes)"
    "a symlink in the ZIP||cannot verify ^$windows.zip is not an archive as release.sh writes it: the entry \"$windows/link.exe\" is a symlink, not a file or a folder"
    "a symlink in the tar.gz||cannot verify ^$native.tar.gz is not an archive as release.sh writes it: the entry \"$native/link\" is a symlink, not a file or a folder"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label args says <<<"$row"
    dir="$work/hostile-${label//[^A-Za-z0-9]/-}"
    hostile "$label" "$dir"
    watch=no
    if [ "$label" = "a 1 GiB entry of zeros in the tar.gz" ]; then
        echo "    the tar.gz with 1 GiB of zeros: $(stat -c %s "$dir/$native.tar.gz") bytes"
        watch=yes
    fi
    # shellcheck disable=SC2086 # ARGS are words
    verify hostile "$dir" $args
    rm -f "$one/launcher/icon/untracked.ico"
    output=$(cat "$work/hostile.log")
    expect "$label: status 1" 1 "$verify_status"
    IFS='^' read -r -a texts <<<"$says"
    expect "$label: one line says why" "${texts[0]}" \
        "$(grep -E '^(not verified: |cannot verify )' <<<"$output" | cut -c1-${#texts[0]})"
    for text in "${texts[@]:1}"; do
        contains "$label: says \"$text\"" "$output" "$text"
    done
    expect "$label: no escape byte printed" 0 "$(grep -c $'\x1b' "$work/hostile.log")"
    expect "$label: no command of the release ran" "" \
        "$(find "$work" -name "$marker" -print 2>/dev/null)"
    grep -E '^(not verified: |cannot verify )' <<<"$output" | sed 's/^/    /'
    [ "$watch" = yes ] || continue
    # What the checker's disk holds while 1 GiB is refused.
    echo "    TMPDIR while checking the tar.gz with 1 GiB of zeros: at most ${peak:-?} KiB"
    if [ -n "${peak:-}" ] && [ "$peak" -lt 1024 ]; then
        pass "$label: TMPDIR stays under 1 MiB"
    else
        fail "$label: TMPDIR stays under 1 MiB" "it reached ${peak:-?} KiB"
    fi
done

finish
