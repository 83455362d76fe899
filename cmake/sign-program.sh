#!/bin/bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256).
#
#   sign-program.sh PROGRAM OSSLSIGNCODE CERT KEY PASSWORD_FILE TIMESTAMP_URL DESCRIPTION
#
# CERT with KEY: a certificate and its private key (PEM); CERT alone: a
# PKCS#12 file. The key's password comes from the environment variable
# LAUNCHER_SIGN_PASSWORD, else from the first line of PASSWORD_FILE (or of
# the file named by the environment variable LAUNCHER_SIGN_PASSWORD_FILE),
# else there is none (a key that is not encrypted). It reaches osslsigncode
# through a pipe alone: never as an argument, and not in its environment,
# where any process of the same user could read it (/proc/PID/environ).
# TIMESTAMP_URL and DESCRIPTION may be empty.
#
# The signed program is written beside PROGRAM and renamed over it, so that
# PROGRAM is never half signed. When signing fails, PROGRAM is removed, so
# that no unsigned program is left where a signed one is expected, and one
# message says what failed on which file and why; the status is then 1.
set -euo pipefail
# Kept in a variable of this shell alone, which no program started from here
# inherits.
password=${LAUNCHER_SIGN_PASSWORD-}
unset LAUNCHER_SIGN_PASSWORD
if [ $# -ne 7 ]; then
    echo "usage: sign-program.sh PROGRAM OSSLSIGNCODE CERT KEY PASSWORD_FILE TIMESTAMP_URL DESCRIPTION" >&2
    exit 2
fi
program=$1 osslsigncode=$2 cert=$3 key=$4 password_file=$5 timestamp_url=$6 description=$7

fail() {
    rm -f -- "$program"
    echo "could not sign \"$program\", so it was removed: $1" >&2
    exit 1
}

if [ ! -f "$program" ]; then
    echo "could not sign \"$program\": no such file" >&2
    exit 1
fi

if [ -n "$key" ]; then
    credentials=(-certs "$cert" -key "$key")
else
    credentials=(-pkcs12 "$cert")
fi
options=(-h sha256)
[ -z "$description" ] || options+=(-n "$description")
[ -z "$timestamp_url" ] || options+=(-ts "$timestamp_url")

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

# setsid: without a controlling terminal, osslsigncode fails on a missing or
# wrong password instead of asking for one on the terminal and waiting.
sign() {
    setsid -w "$osslsigncode" sign "${credentials[@]}" "$@" "${options[@]}" \
        -in "$program" -out "$work/signed" >"$work/log" 2>&1
}
# The status is osslsigncode's: printf may be cut off by a broken pipe when
# osslsigncode needs no password and does not read it.
status=0
case $password_source in
environment) printf '%s' "$password" | sign -readpass /dev/stdin || status=${PIPESTATUS[1]} ;;
file) sign -readpass "$password_file" </dev/null || status=$? ;;
none) sign </dev/null || status=$? ;;
esac

if [ "$status" -ne 0 ] || [ ! -s "$work/signed" ]; then
    # osslsigncode's own lines, without OpenSSL's error stack and the
    # terminal prompt it fell back to.
    cause=$(sed -e 's/Enter PEM pass phrase://g' -e '/^[0-9A-F]*:error:/d' -e '/^Failed$/d' \
        -e '/^[[:space:]]*$/d' "$work/log" | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
    [ -n "$cause" ] || cause="osslsigncode exited with status $status"
    if [ $password_source = none ]; then
        cause="$cause (no password was given: set LAUNCHER_SIGN_PASSWORD or LAUNCHER_SIGN_PASSWORD_FILE)"
    fi
    fail "osslsigncode: $cause"
fi

if ! chmod --reference="$program" "$work/signed" || ! mv -f -- "$work/signed" "$program"; then
    fail "cannot put the signed program in its place"
fi
