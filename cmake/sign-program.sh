#!/bin/bash
# Signs a Windows program in place (Authenticode, SHA-256), then checks the
# signed program before it takes the place of the unsigned one.
#
#   sign-program.sh PROGRAM OSSLSIGNCODE CERT KEY PASSWORD_FILE TIMESTAMP_URLS
#                   DESCRIPTION PKCS11_MODULE CHAIN COMMAND
#
# Signed by osslsigncode with:
# - CERT and KEY files: a certificate (PEM, with its chain) and its key (PEM);
# - CERT alone: a PKCS#12 file;
# - KEY a pkcs11: URI (RFC 7512) of a key on a token, PKCS11_MODULE the
#   token's module, CERT a certificate file or a pkcs11: URI of the
#   certificate on the token.
# CHAIN, when not empty, holds certificates (PEM) added to the signature.
# Or by COMMAND, a program and its arguments, split as a shell would split
# them but run without a shell; "%1" in them stands for the file to sign in
# place.
#
# The password (the token's PIN) comes from the environment variable
# LAUNCHER_SIGN_PASSWORD, else from the first line of PASSWORD_FILE (or of
# the file named by LAUNCHER_SIGN_PASSWORD_FILE), else there is none. It
# reaches osslsigncode, or COMMAND on its standard input, through a pipe or
# the file alone: never as an argument, and not in its environment, where
# any process of the same user could read it (/proc/PID/environ).
# TIMESTAMP_URLS names time-stamping servers (RFC 3161), separated by
# spaces, tried in order; it and DESCRIPTION may be empty.
#
# The signed program must verify (osslsigncode verify, against the
# certificates it carries and the system's), be the unsigned program byte
# for byte once its signature is removed, and carry a time stamp that
# verifies when servers were named. Only then is it renamed over PROGRAM, so
# that PROGRAM is never half signed. Otherwise PROGRAM is removed, so that no
# unsigned program is left where a signed one is expected, and one line says
# what failed on which file and why; the status is then 1.
set -euo pipefail
# Kept in a variable of this shell alone, which no program started from here
# inherits.
password=${LAUNCHER_SIGN_PASSWORD-}
unset LAUNCHER_SIGN_PASSWORD
if [ $# -ne 10 ]; then
    echo "usage: sign-program.sh PROGRAM OSSLSIGNCODE CERT KEY PASSWORD_FILE TIMESTAMP_URLS" \
        "DESCRIPTION PKCS11_MODULE CHAIN COMMAND" >&2
    exit 2
fi
program=$1 osslsigncode=$2 cert=$3 key=$4 password_file=$5 timestamp_urls=$6 description=$7
module=$8 chain=$9 command=${10}

fail() {
    rm -f -- "$program"
    echo "could not sign \"$program\", so it was removed: $1" >&2
    exit 1
}

if [ ! -f "$program" ]; then
    echo "could not sign \"$program\": no such file" >&2
    exit 1
fi

is_uri() { [[ $1 == pkcs11:* ]]; }
read -r -a timestamp_list <<<"$timestamp_urls"

[ -n "$password_file" ] || password_file=${LAUNCHER_SIGN_PASSWORD_FILE:-}
if [ -n "$password" ]; then
    password_source='environment'
elif [ -n "$password_file" ]; then
    password_source='file'
    [ -r "$password_file" ] || fail "cannot read the password file \"$password_file\""
else
    password_source='none'
fi

work=$(mktemp -d "$(dirname -- "$program")/.signing.XXXXXXXX" 2>/dev/null) ||
    fail "cannot make a temporary directory beside it"
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unsigned=$work/unsigned.exe signed=$work/signed.exe
cp -p -- "$program" "$unsigned" || fail "cannot copy it to sign it"

# with_password COMMAND...: runs COMMAND, the password on its standard input
# when it comes from the environment, and gives COMMAND's status (printf may
# be cut off by a broken pipe when COMMAND does not read it).
with_password() {
    local status=0
    if [ $password_source = environment ]; then
        printf '%s' "$password" | "$@" || status=${PIPESTATUS[1]}
    else
        "$@" </dev/null || status=$?
    fi
    return "$status"
}

# one_line FILE: FILE's lines that are not blank, joined by "; ".
one_line() { sed -e '/^[[:space:]]*$/d' -e 's/^[[:space:]]*//' "$1" | awk 'NR > 1 { printf "; " } { printf "%s", $0 }'; }

# osslsigncode_cause: what osslsigncode's log says went wrong, in one line.
# Known causes in words; else its own lines without OpenSSL's error stack,
# but with the reason the stack's first line gives.
osslsigncode_cause() {
    local log=$work/log line reason uris
    if grep -q 'PIN incorrect' "$log"; then
        echo "the token refused the PIN (PIN incorrect): give the token's PIN in LAUNCHER_SIGN_PASSWORD or the password file"
    elif grep -q 'PIN locked' "$log"; then
        echo "the token's PIN is locked (PIN locked): unlock it with the token's own tools"
    elif grep -q 'No matching initialized token was found' "$log"; then
        uris="\"$key\""
        ! is_uri "$cert" || uris="$uris or \"$cert\""
        echo "no token matches the URI $uris: is the token plugged in, and is the URI its own?"
    elif grep -q '^Unable to load module' "$log"; then
        line=$(grep -B1 -m1 '^Unable to load module' "$log" | head -1)
        echo "the PKCS#11 module \"$module\" does not load: $line"
    elif grep -q -e 'key values mismatch' -e 'Failed to checking the consistency' "$log"; then
        echo "the certificate \"$cert\" is not that of the key \"$key\""
    elif grep -q 'RFC 3161 timestamping failed' "$log"; then
        line=$(sed -n 's/^HTTP failure: //p' "$log" | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
        echo "no time-stamping server gave a time stamp (tried ${timestamp_list[*]}): ${line:-no answer}"
    elif grep -q -e 'No PIN code was entered' -e 'Login failed' "$log" && [ $password_source = none ]; then
        echo "the token needs its PIN: set LAUNCHER_SIGN_PASSWORD or LAUNCHER_SIGN_PASSWORD_FILE"
    else
        line=$(sed -e 's/Enter PEM pass phrase://g' -e '/^[0-9A-F]*:error:/d' -e '/^Failed$/d' \
            -e '/^Engine "pkcs11" set\.$/d' -e '/^Connecting to /d' "$log" >"$work/lines" &&
            one_line "$work/lines")
        # OpenSSL's line: PID:error:CODE:LIBRARY:FUNCTION:REASON:FILE:LINE:...
        reason=$(grep -m1 '^[0-9A-F]*:error:' "$log" | cut -d: -f6) || true
        [ -z "$reason" ] || line="$line ($reason)"
        [ -n "$line" ] || line="osslsigncode failed"
        if [ $password_source = none ]; then
            line="$line (no password was given: set LAUNCHER_SIGN_PASSWORD or LAUNCHER_SIGN_PASSWORD_FILE)"
        fi
        echo "$line"
    fi
}

if [ -n "$command" ]; then
    # Split as a shell splits words (quotes and backslashes), but nothing is
    # expanded and no shell runs it.
    if ! printf '%s' "$command" | xargs -r printf '%s\0' >"$work/argv" 2>"$work/log"; then
        fail "the signing command cannot be split into words ($(one_line "$work/log")): $command"
    fi
    mapfile -d '' argv <"$work/argv"
    [ ${#argv[@]} -gt 0 ] || fail "the signing command is empty"
    argv=("${argv[@]//%1/"$signed"}")
    cp -p -- "$unsigned" "$signed" || fail "cannot copy it to sign it"
    status=0
    # setsid: a tool that asks for a password on the terminal fails instead.
    # The command gets the password's line alone, as osslsigncode does.
    if [ $password_source = file ]; then
        IFS= read -r password <"$password_file" || true
        password=${password%$'\r'} password_source=environment
    fi
    with_password setsid -w "${argv[@]}" >"$work/log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cause=$(one_line "$work/log")
        fail "the signing command ${argv[0]} failed with status $status${cause:+: $cause}"
    fi
    [ -s "$signed" ] || fail "the signing command ${argv[0]} left no file to sign"
    cmp -s "$signed" "$unsigned" && fail "the signing command ${argv[0]} exited 0 but signed nothing"
    signer="the signing command ${argv[0]}"
else
    if is_uri "$key"; then
        credentials=(-pkcs11module "$module" -key "$key")
        if is_uri "$cert"; then credentials+=(-pkcs11cert "$cert"); else credentials+=(-certs "$cert"); fi
    elif [ -n "$key" ]; then
        credentials=(-certs "$cert" -key "$key")
    else
        credentials=(-pkcs12 "$cert")
    fi
    options=(-h sha256)
    [ -z "$chain" ] || options+=(-ac "$chain")
    [ -z "$description" ] || options+=(-n "$description")
    for url in "${timestamp_list[@]}"; do options+=(-ts "$url"); done
    # setsid: without a controlling terminal, osslsigncode fails on a missing
    # or wrong password instead of asking for one on the terminal and waiting.
    sign() {
        setsid -w "$osslsigncode" sign "${credentials[@]}" "$@" "${options[@]}" \
            -in "$unsigned" -out "$signed" >"$work/log" 2>&1
    }
    status=0
    case $password_source in
    environment) with_password sign -readpass /dev/stdin || status=$? ;;
    file) sign -readpass "$password_file" </dev/null || status=$? ;;
    none) sign </dev/null || status=$? ;;
    esac
    if [ "$status" -ne 0 ] || [ ! -s "$signed" ]; then
        fail "osslsigncode: $(osslsigncode_cause)"
    fi
    signer=osslsigncode
fi

# --- The checks, whoever signed.
# Without its signature, the program must be the unsigned one byte for byte.
if ! "$osslsigncode" remove-signature -in "$signed" -out "$work/removed.exe" >"$work/log" 2>&1; then
    fail "$signer left no signature that osslsigncode can read: $(one_line "$work/log")"
fi
cmp -s "$work/removed.exe" "$unsigned" ||
    fail "$signer changed more than the signature: without its signature the program differs from the unsigned one"

# The certificates the signature carries, its time stamp's included, with
# the system's: the chain must reach one of them. Trusting the deployer's
# root is Windows' business; this checks that the signature is whole and
# holds together. Nor are revocation lists fetched (-ignore-cdp): signing
# would hang on more servers for no gain.
anchors=$work/anchors.pem
: >"$anchors"
[ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$anchors"
[ -z "$chain" ] || cat -- "$chain" >>"$anchors"
if "$osslsigncode" extract-signature -pem -in "$signed" -out "$work/signature.pem" >/dev/null 2>&1; then
    openssl pkcs7 -print_certs -in "$work/signature.pem" >>"$anchors" 2>/dev/null || true
    # A time stamp is a signed structure of its own, after the attribute
    # 1.3.6.1.4.1.311.3.3.1 (an RFC 3161 time stamp) in the signature.
    offset=$(openssl asn1parse -in "$work/signature.pem" 2>/dev/null |
        awk '/:1\.3\.6\.1\.4\.1\.311\.3\.3\.1$/ { found = 2; next } found && --found == 0 { sub(/:.*/, ""); print $1 + 0; exit }') || true
    if [ -n "$offset" ] && openssl asn1parse -in "$work/signature.pem" -strparse "$offset" -noout \
        -out "$work/timestamp.der" >/dev/null 2>&1; then
        openssl pkcs7 -inform DER -print_certs -in "$work/timestamp.der" >>"$anchors" 2>/dev/null || true
    fi
fi
status=0
"$osslsigncode" verify -ignore-cdp -in "$signed" -CAfile "$anchors" -TSA-CAfile "$anchors" \
    >"$work/verify" 2>&1 ||
    status=$?
if [ $status -ne 0 ] || ! grep -q '^Signature verification: ok' "$work/verify"; then
    cause=$(grep -e 'Verify error' -e '^Signature verification: ' -e 'No signature found' "$work/verify" |
        sed 's/.*Verify error: //' | sort -u | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
    fail "the signature made by $signer does not verify: ${cause:-osslsigncode verify failed}"
fi
# osslsigncode verify succeeds when the time stamp does not verify: its own
# line says so.
if [ ${#timestamp_list[@]} -gt 0 ]; then
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify" ||
        fail "the time stamp does not verify: $(grep -m1 -e '^Timestamp' "$work/verify" || echo "there is none")"
fi

if ! chmod --reference="$program" "$signed" || ! mv -f -- "$signed" "$program"; then
    fail "cannot put the signed program in its place"
fi
