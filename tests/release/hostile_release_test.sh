#!/bin/bash
# scripts/verify-release.sh on hostile releases, each made from the
# fixture's genuine signed release as an attacker would (SHA256SUMS made
# anew): every one ends in one line saying why and status 1, with nothing
# built, no command of the release run, no escape byte printed and the
# verdict short; those that need the comparison are compared against the
# fixture's one rebuild (--rebuilt). The genuine release verifies with
# --signer; re-signed by a stranger with a time stamp, or under an
# authority this machine does not know, it verifies naming the new signer,
# its chain and its time. Attacks on the reader, the signature and the
# record are refused before anything of the recorded commit runs, and the
# time and memory each refusal took are printed.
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

# Throwaway certificates: a stranger's, a look-alike of the deployer's, and
# a chain under a root this machine does not know; the deployer's key is the
# fixture's. Every key is under the fixture's password.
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
# A subject that reads like the deployer's name and fingerprint: U+201A for
# the comma, a zero-width space and a right-to-left mark hidden in it.
lookalike_subject=$(printf '/CN=Launcher Release Test\u201a\u200b\u200f/OU=SHA-256 %s' "${signer_sha:0:48}")
if ! certificate stranger "/CN=Someone Else" || ! certificate lookalike "$lookalike_subject" ||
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
# with --signer in colons and capitals, as openssl prints it).
signer_printed=$(openssl x509 -in "$secrets/signer.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
verify genuine "$genuine" --signer "$signer_printed" --rebuilt "$rebuilt"
output=$(cat "$work/genuine.log")
echo "The genuine signed release, with --signer:"
sed 's/^/    /' <<<"$output"
expect "the genuine release: status 0" 0 "$verify_status"
contains "the genuine release: the bytes verify" "$output" \
    "verified: $genuine: $windows.zip, $native.tar.gz and BUILDINFO are what commit ${commit:0:12} builds with the recorded settings"
contains "the genuine release: the signer's fingerprint, then its subject" "$output" \
    "signed by: SHA-256 $signer_sha, CN = Launcher Release Test"
contains "the genuine release: its chain" "$output" \
    "    ends at CN = Launcher Release Test, not among this machine's roots (Windows decides)"
contains "the genuine release: no time stamp" "$output" "    time stamp: none"
contains "the genuine release: its SHA256SUMS signed by the same signer" "$output" \
    "    SHA256SUMS.p7s: SHA256SUMS signed by the same certificate"

# --- Re-signed, the same bytes: by a stranger with a time stamp; under an
# authority this machine does not know, the root left out (as signatures
# commonly are), which --signer can name as well.
# CASE|SIGNER|SIGN OPTIONS|ARGS|WHAT THE VERDICT SAYS ("^"-separated)
resigned=(
    "a stranger with a time stamp|stranger|-ts $tsa_url||signed by: SHA-256 $(fingerprint stranger), CN = Someone Else^    ends at CN = Someone Else, not among this machine's roots (Windows decides)^    time stamp: $(date -u +%Y-%m-%d) "
    "a chain whose root is nowhere, with --signer|chained||--signer $(openssl x509 -in "$secrets/leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')|signed by: SHA-256 $(openssl x509 -in "$secrets/leaf.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f'), CN = Chained Signer^    ends at CN = Unknown Issuer, not among this machine's roots (Windows decides)"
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

# --- Hostile releases: status 1 and one line saying why.
marker=hostile-command-ran
# sign_sums SIGNER DIR: DIR's SHA256SUMS.p7s made by SIGNER's certificate.
sign_sums() {
    openssl cms -sign -binary -md sha256 -nosmimecap -in "$2/SHA256SUMS" -signer "$secrets/$1.pem" \
        -inkey "$secrets/$1.key" -passin "file:$secrets/password" -outform DER -out "$2/SHA256SUMS.p7s"
}
# hostile CASE DIR: DIR, a copy of the genuine release, changed as CASE says.
# Its SHA256SUMS is made anew, without the deployer's signature of it.
hostile() {
    local dir=$2 zip=$2/$windows.zip tar=$2/$native.tar.gz extra=()
    cp -r "$genuine" "$dir"
    rm "$dir/SHA256SUMS.p7s"
    case $1 in
    "SHA256SUMS.p7s of a stranger's") sign_sums stranger "$dir" ;;
    "the deployer's SHA256SUMS.p7s beside a file added to SHA256SUMS")
        cp "$genuine/SHA256SUMS.p7s" "$dir/"
        printf 'notes\n' >"$dir/notes.txt"
        extra=(notes.txt)
        (cd "$dir" && sha256sum notes.txt) >"$work/extra-sum"
        ;;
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
    "bytes appended to the signed ZIP") printf 'appended' >>"$zip" ;;
    "the signer's signature of another program")
        # Made for the program with one byte changed, put on the genuine
        # one: the subject and fingerprint are the signer's.
        unsigned "$dir" && cp "$pack/unsigned.exe" "$pack/other.exe" &&
            printf 'X' | dd of="$pack/other.exe" bs=1 seek=100000 conv=notrunc 2>/dev/null &&
            sign signer "$pack/other.exe" "$pack/other-signed.exe" &&
            "$python" "$here/signature_surgery.py" "$source" move "$pack/other-signed.exe" \
                "$pack/unsigned.exe" "$pack/attached.exe" &&
            surgery "$zip" put "$program" "$pack/attached.exe"
        ;;
    "a nested signature with a time stamp and 30 KB of data, on a primary without one")
        unsigned "$dir" && sign signer "$pack/unsigned.exe" "$pack/primary.exe" &&
            sign stranger "$pack/primary.exe" "$pack/nested.exe" -nest -ts "$tsa_url" \
                -n "$(head -c 30000 /dev/zero | tr '\0' 'A')" &&
            surgery "$zip" put "$program" "$pack/nested.exe"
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
    "a time stamp whose time was edited")
        unsigned "$dir" && sign signer "$pack/unsigned.exe" "$pack/stamped.exe" -ts "$tsa_url" &&
            "$python" "$here/signature_surgery.py" "$source" edit-stamp "$pack/stamped.exe" &&
            surgery "$zip" put "$program" "$pack/stamped.exe"
        ;;
    "an unsigned attribute of any bytes")
        unsigned "$dir" && sign signer "$pack/unsigned.exe" "$pack/blob.exe" -addUnauthenticatedBlob &&
            surgery "$zip" put "$program" "$pack/blob.exe"
        ;;
    "a look-alike signer, with the deployer's --signer")
        resign "$dir" lookalike
        ;;
    "a symlink in the ZIP")
        "$python" - "$zip" "$windows/link.exe" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as archive:
    entry = zipfile.ZipInfo(sys.argv[2], (2026, 1, 1, 0, 0, 0))
    entry.create_system = 3
    entry.external_attr = 0o120777 << 16
    archive.writestr(entry, b"/etc/passwd")
EOF
        ;;
    "a symlink in the tar.gz" | "a 1 GiB entry of zeros in the tar.gz" | \
        "a tar.gz of 58 KB with a 60 MB name" | "a tar.gz of a PAX sparse map")
        # The tar.gz written anew, the extra entry streamed: nothing of its
        # size is written to disk but its gzip.
        "$python" - "$tar" "$1" <<'EOF'
import gzip, io, os, sys, tarfile
path, case = sys.argv[1], sys.argv[2]
class Repeated(io.RawIOBase):
    def __init__(self, size, byte=b"\0"):
        self.left, self.byte = size, byte
    def readable(self):
        return True
    def readinto(self, buffer):
        count = min(len(buffer), self.left)
        buffer[:count] = self.byte * count
        self.left -= count
        return count
with tarfile.open(path) as source:
    members = [(m, source.extractfile(m).read() if m.isreg() else None) for m in source.getmembers()]
top = members[0][0].name
class Packed:
    """The tar written as the release writes its gzip: no name, no time."""
    def __init__(self, path, format):
        self.raw = open(path, "wb")
        self.gzip = gzip.GzipFile(filename="", mode="wb", fileobj=self.raw, mtime=0)
        self.tar = tarfile.open(fileobj=self.gzip, mode="w|", format=format)
    def __enter__(self):
        return self.tar
    def __exit__(self, *_):
        self.tar.close(); self.gzip.close(); self.raw.close()
with Packed(path + ".new", tarfile.GNU_FORMAT) as target:
    for member, data in members:
        target.addfile(member, io.BytesIO(data) if data is not None else None)
    if case.startswith("a symlink"):
        entry = tarfile.TarInfo(top + "/link")
        entry.type, entry.linkname = tarfile.SYMTYPE, "/etc/passwd"
        target.addfile(entry)
    elif case.startswith("a 1 GiB"):
        entry = tarfile.TarInfo(top + "/zeros")
        entry.size = 1 << 30
        target.addfile(entry, io.BufferedReader(Repeated(entry.size)))
    elif "60 MB name" in case:
        # A GNU long-name record of 60 MB, written by hand and in small
        # pieces (tarfile's stream copies its whole buffer at each write),
        # before an empty file.
        name = (top + "/" + "A" * (60 * 1000 * 1000)).encode() + b"\0"
        header = tarfile.TarInfo("././@LongLink")
        header.type, header.size = tarfile.GNUTYPE_LONGNAME, len(name)
        target.fileobj.write(header.tobuf(tarfile.GNU_FORMAT))
        padded = name + b"\0" * (-len(name) % 512)
        for start in range(0, len(padded), 8192):
            target.fileobj.write(padded[start:start + 8192])
        target.offset += 512 + len(name) + (-len(name) % 512)
        target.addfile(tarfile.TarInfo(top + "/short"))
if "PAX sparse" in case:
    # A PAX header whose GNU sparse map holds a million pairs.
    sparse = ",".join(["0,1"] * 1000000)
    records = b""
    for key, value in (("GNU.sparse.major", "0"), ("GNU.sparse.minor", "1"),
                       ("GNU.sparse.name", top + "/sparse"), ("GNU.sparse.realsize", "1"),
                       ("GNU.sparse.numblocks", "1000000"), ("GNU.sparse.map", sparse)):
        body = " %s=%s\n" % (key, value)
        size = len(body) + 1
        size = len(str(size + len(str(size)))) + len(body)
        records += ("%d%s" % (size, body)).encode()
    with Packed(path + ".new", tarfile.PAX_FORMAT) as target:
        for member, data in members:
            target.addfile(member, io.BytesIO(data) if data is not None else None)
        header = tarfile.TarInfo("PaxHeaders/sparse")
        header.type, header.size = tarfile.XHDTYPE, len(records)
        target.addfile(header, io.BytesIO(records))
        target.addfile(tarfile.TarInfo(top + "/sparse"), io.BytesIO(b""))
os.replace(path + ".new", path)
EOF
        ;;
    "a ZIP of 47 MB whose directory holds a million entries, its end record one")
        "$python" - "$zip" <<'EOF'
import struct, sys
path = sys.argv[1]
data = open(path, "rb").read()
end = data.rindex(b"PK\x05\x06")
_, _, _, _, _, size, offset, _ = struct.unpack("<4s4H2LH", data[end:end + 22])
# One entry's central record, named "a": a million of them make 47 MB.
record = bytearray(data[offset:offset + 46]) + b"a"
record[28:30] = struct.pack("<H", 1)
directory = bytes(record) * 1000000
with open(path, "wb") as out:
    out.write(data[:offset] + directory)
    out.write(struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 1, 1, len(directory), offset, 0))
EOF
        ;;
    "a listed sparse file of 16 GiB")
        truncate -s 16G "$dir/launcher-1.0.0-debug.bin"
        extra=("launcher-1.0.0-debug.bin")
        printf '%064d  %s\n' 0 launcher-1.0.0-debug.bin >"$work/extra-sum"
        ;;
    "signing-setting lines of any text")
        sed -i 's|^signing-setting: LAUNCHER_SIGN_KEY$|&\nsigning-setting: LAUNCHER_SIGN_KEY=/home/deployer/keys\nsigning-setting: anything at all|' "$dir/BUILDINFO" ;;
    "a commit outside the trusted history")
        # A commit of the same tree whose scripts would run anything, made
        # beside the history HEAD holds, as a fork or a pull request would.
        outside=$(git -C "$source" -c user.name="Someone Else" -c user.email=else@localhost.invalid \
            commit-tree -p HEAD -m "Not trusted" "$(git -C "$source" rev-parse 'HEAD^{tree}')") &&
            sed -i "s/^source-commit: .*/source-commit: $outside/" "$dir/BUILDINFO"
        ;;
    "a ~/ icon") sed -i 's|^setting: LAUNCHER_ICON=.*|setting: LAUNCHER_ICON=~/icon.ico|' "$dir/BUILDINFO" ;;
    "a ~user icon") sed -i 's|^setting: LAUNCHER_ICON=.*|setting: LAUNCHER_ICON=~root/icon.ico|' "$dir/BUILDINFO" ;;
    "an icon the commit does not hold")
        sed -i 's|^setting: LAUNCHER_ICON=.*|setting: LAUNCHER_ICON=launcher/icon/untracked.ico|' "$dir/BUILDINFO"
        cp "$source/launcher/icon/launcher.ico" "$source/launcher/icon/untracked.ico"
        ;;
    "an escape sequence in BUILDINFO")
        sed -i 's|^source-tree: clean$|&\x1b[2J\x1b[Hverified: all is well|' "$dir/BUILDINFO" ;;
    "another address in the record, against the kept rebuild")
        sed -i 's|^setting: LAUNCHER_ICON=|setting: LAUNCHER_DOWNLOAD_ADDRESS=https://downloads.example.net/b.zip\n&|' \
            "$dir/BUILDINFO" ;;
    esac
    [ $? -eq 0 ] || return 1
    rehash "$dir"
    [ ${#extra[@]} -eq 0 ] || cat "$work/extra-sum" >>"$dir/SHA256SUMS"
}
stranger_sha=$(fingerprint stranger)
lookalike_sha=$(fingerprint lookalike)
# CASE|ARGS|THE LINE'S START^WHAT THE OUTPUT SAYS ("^"-separated)
rows=(
    "ZIP entries named like options|--rebuilt $rebuilt|not verified: ^$windows.zip differs from the rebuild^only the release holds \"-T\"^only the release holds \"-TT=cd;touch $marker;.exe\""
    "bytes appended to the signed ZIP||cannot verify ^\"$windows.zip\" is not an archive as release.sh writes it"
    "the signer's signature of another program|--signer $signer_sha|not verified: ^it signs another program (the digest it signs is not the program's)"
    "a changed program signed by the signer|--rebuilt $rebuilt|not verified: ^\"$program\" differs from byte 5000 on, in section .text (its PE checksum differs too)"
    "the signed program's PE checksum one off|--rebuilt $rebuilt|not verified: ^\"$program\" differs only in its PE checksum (byte 216)"
    "--signer of another certificate|--signer $stranger_sha|not verified: ^signed by SHA-256 $signer_sha, CN = Launcher Release Test, not by the signer given with --signer (SHA-256 $stranger_sha)"
    "SHA256SUMS.p7s of a stranger's||not verified: ^SHA256SUMS.p7s signs SHA256SUMS by SHA-256 $stranger_sha, CN = Someone Else, not by the Windows program's signer (SHA-256 $signer_sha, CN = Launcher Release Test)"
    "the deployer's SHA256SUMS.p7s beside a file added to SHA256SUMS||not verified: ^SHA256SUMS.p7s is not a signature of its SHA256SUMS that this check accepts: it signs a message digest that is not that of what it signs"
    "a nested signature with a time stamp and 30 KB of data, on a primary without one||not verified: ^it carries a nested signature"
    "a time stamp whose time was edited|--signer $signer_sha|not verified: ^time stamp"
    "an unsigned attribute of any bytes||not verified: ^unsigned attribute"
    "a look-alike signer, with the deployer's --signer|--signer $signer_sha|not verified: ^signed by SHA-256 $lookalike_sha, CN = Launcher Release Test\\u201a\\u200b\\u200f, OU = SHA-256 ${signer_sha:0:48}, not by the signer given with --signer"
    "a ZIP of 47 MB whose directory holds a million entries, its end record one||cannot verify ^\"$windows.zip\" is not an archive as release.sh writes it"
    "a tar.gz of a PAX sparse map||cannot verify ^\"$native.tar.gz\" is not an archive as release.sh writes it"
    "a tar.gz of 58 KB with a 60 MB name||cannot verify ^\"$native.tar.gz\" is not an archive as release.sh writes it"
    "a 1 GiB entry of zeros in the tar.gz||cannot verify ^\"$native.tar.gz\" is not an archive as release.sh writes it^\"$native/zeros\" declares 1073741824 bytes"
    "a listed sparse file of 16 GiB||cannot verify ^\"launcher-1.0.0-debug.bin\" is 17179869184 bytes, larger than the 64 MiB a release's file may be"
    "signing-setting lines of any text||cannot verify ^BUILDINFO is not a record of a release: line ^not the name of a signing setting"
    "a commit outside the trusted history||cannot verify ^is not in the history of \"HEAD\", the ref this check trusts"
    "a symlink in the ZIP||cannot verify ^\"$windows/link.exe\"^symlink"
    "a symlink in the tar.gz||cannot verify ^\"$native/link\"^symlink"
    "a ~/ icon||cannot verify ^LAUNCHER_ICON must be"
    "a ~user icon||cannot verify ^LAUNCHER_ICON must be"
    "an icon the commit does not hold||cannot verify ^names an icon that is not a file of commit ${commit:0:12} (\"launcher/icon/untracked.ico\")"
    "an escape sequence in BUILDINFO||cannot verify ^BUILDINFO is not plain text: line 3 holds a control byte (0x1b at column 19): source-tree: clean\\x1b[2J\\x1b[Hverified: all is well"
    "another address in the record, against the kept rebuild|--rebuilt $rebuilt|cannot verify ^--rebuilt $rebuilt is the rebuild of another record than this release's:^    the release's BUILDINFO: setting: LAUNCHER_DOWNLOAD_ADDRESS=https://downloads.example.net/b.zip^    the rebuild's BUILDINFO: setting: LAUNCHER_ICON=launcher/icon/launcher.ico"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label args says <<<"$row"
    dir="$work/hostile-${label//[^A-Za-z0-9]/-}"
    made=$(date +%s)
    if ! hostile "$label" "$dir" >"$work/hostile-make.log" 2>&1; then
        fail "$label: the hostile release is made" "$(tail -5 "$work/hostile-make.log")"
        continue
    fi
    echo "    the release: $(du -sk --apparent-size "$dir" | cut -f1) KiB apparent, $(du -sk "$dir" | cut -f1) KiB on disk, made in $(($(date +%s) - made)) s"
    # shellcheck disable=SC2086 # ARGS are words
    verify hostile "$dir" $args
    rm -f "$source/launcher/icon/untracked.ico"
    output=$(cat "$work/hostile.log")
    expect "$label: status 1" 1 "$verify_status"
    IFS='^' read -r -a texts <<<"$says"
    expect "$label: one line says why" "${texts[0]}" \
        "$(grep -E '^(not verified: |cannot verify )' <<<"$output" | cut -c1-${#texts[0]})"
    contains_each "$label" "$output" '^' "${says#*^}"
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
