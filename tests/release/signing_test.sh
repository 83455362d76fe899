#!/bin/bash
# A deployer's signed Windows program: a throwaway self-signed code-signing
# certificate made here, the program built once and installed and packed
# with it; the signature verifies, comes off to give back the unsigned
# program byte for byte, and the signed program still hands its address to
# the browser under Wine. Signing that fails (wrong or missing password, an
# unreachable time-stamping server) fails the install, says why and leaves
# no program behind; settings that cannot sign stop configure. The password
# never appears in the build tree, the cache, the installed files or the
# output.
#
#   signing_test.sh SOURCE_DIR
# OSSLSIGNCODE in the environment names the osslsigncode to use (default:
# the one on PATH).
set -u
source_dir=$(realpath "$1")
real_osslsigncode=${OSSLSIGNCODE:-$(command -v osslsigncode)}

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-signing.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
finish() {
    checks_done
    exit
}

# --- A throwaway certificate, its key under a password with quotes, spaces
# and "$" in it, and a token that makes the password easy to search for.
secrets=$work/secrets
mkdir -p "$secrets"
token=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
# Not exported: only the commands given it see it.
TEST_PASSWORD="Tarvo 'signing' \"$token\" \$HOME;x"
make_certificate() { # NAME SUBJECT
    TEST_PASSWORD=$TEST_PASSWORD openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$2" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$secrets/$1.key" -out "$secrets/$1.pem" -passout env:TEST_PASSWORD \
        >"$work/openssl.log" 2>&1
}
if ! make_certificate signer "Launcher Test Signer" || ! make_certificate other "Someone Else" ||
    ! TEST_PASSWORD=$TEST_PASSWORD openssl pkcs12 -export -in "$secrets/signer.pem" -inkey "$secrets/signer.key" \
        -passin env:TEST_PASSWORD -passout env:TEST_PASSWORD -out "$secrets/signer.p12" \
        >>"$work/openssl.log" 2>&1; then
    fail "openssl makes the test certificates" "$(cat "$work/openssl.log")"
    finish
fi
printf '%s\n' "$TEST_PASSWORD" >"$secrets/password"
cert=$secrets/signer.pem key=$secrets/signer.key p12=$secrets/signer.p12

# osslsigncode through a wrapper that keeps its arguments and the environment
# it was started with (what /proc/PID/environ shows any process of the user),
# to show that the password is in neither.
mkdir -p "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/logs/osslsigncode-arguments"
tr '\\0' '\\n' </proc/\$\$/environ >>"$work/logs/osslsigncode-environment"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

# Every command's output goes to a log under logs/, searched at the end.
logs=$work/logs
mkdir -p "$logs"
build=$work/build
# configure LOG [SETTINGS...]: reconfigures the build with every signing
# setting given (empty unless named), so that none is left from before.
configure() {
    local log=$1
    shift
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
        -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_OSSLSIGNCODE="$work/bin/osslsigncode" \
        -DLAUNCHER_SIGN_CERT= -DLAUNCHER_SIGN_KEY= -DLAUNCHER_SIGN_PASSWORD_FILE= \
        -DLAUNCHER_SIGN_TIMESTAMP_URL= "$@" >"$logs/$log" 2>&1
}
# install LOG PREFIX [ARGS...]: cmake --install with the environment as set.
install_to() {
    local log=$1 prefix=$2
    shift 2
    cmake --install "$build" --prefix "$prefix" "$@" >"$logs/$log" 2>&1
}
verify() { # PROGRAM CA_FILE: osslsigncode verify's output; its status
    "$real_osslsigncode" verify -CAfile "$2" -TSA-CAfile "$2" -in "$1" 2>&1
}
remove_signature() { # SIGNED UNSIGNED
    "$real_osslsigncode" remove-signature -in "$1" -out "$2" >/dev/null 2>&1
}
# expect_signed LABEL PROGRAM: verifies against the signer's certificate.
expect_signed() {
    local output
    if output=$(verify "$2" "$cert") && grep -q "Signature verification: ok" <<<"$output"; then
        pass "$1: the signature verifies against the signer's certificate"
    else
        fail "$1: the signature verifies against the signer's certificate" "$output"
    fi
}
# expect_unsigned_copy LABEL SIGNED: removing the signature gives back the
# unsigned program as installed, byte for byte.
expect_unsigned_copy() {
    rm -f "$work/removed.exe"
    if remove_signature "$2" "$work/removed.exe" && cmp -s "$work/removed.exe" "$reference"; then
        pass "$1: without its signature it is the unsigned program, byte for byte"
    else
        fail "$1: without its signature it is the unsigned program, byte for byte" \
            "$(cmp "$work/removed.exe" "$reference" 2>&1)"
    fi
}

# --- Unsigned: said once at configure; the stripped install is the
# reference the signed program is checked against.
if ! configure configure-unsigned.log || ! cmake --build "$build" --target launcher \
    >"$logs/build.log" 2>&1; then
    fail "the Windows program builds" "$(tail -20 "$logs"/configure-unsigned.log "$logs/build.log")"
    finish
fi
expect "configure says once that the program is unsigned" 1 \
    "$(grep -c 'launcher.exe: unsigned' "$logs/configure-unsigned.log")"
install_to install-reference.log "$work/reference" --strip
reference=$work/reference/launcher.exe
built=$build/launcher/launcher.exe

# --- Signed with a PEM certificate and key, the password from the
# environment.
configure configure-pem.log -DLAUNCHER_SIGN_CERT="$cert" -DLAUNCHER_SIGN_KEY="$key"
expect "configure says once that the program is signed" 1 \
    "$(grep -c 'launcher.exe: signed with' "$logs/configure-pem.log")"
if LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD install_to install-pem.log "$work/signed"; then
    pass "install signs the program"
else
    fail "install signs the program" "$(cat "$logs/install-pem.log")"
fi
signed=$work/signed/launcher.exe
expect_signed "PEM certificate and key" "$signed"
echo "osslsigncode verify of the signed program:"
verify "$signed" "$cert" | sed 's/^/    /'
if verify "$signed" "$secrets/other.pem" >/dev/null; then
    fail "the signature does not verify against another certificate"
else
    pass "the signature does not verify against another certificate"
fi
expect_unsigned_copy "PEM certificate and key" "$signed"
if verify "$built" "$cert" >/dev/null; then
    fail "the program in the build tree stays unsigned"
else
    pass "the program in the build tree stays unsigned"
fi
contains "the signature carries the product name" "$(verify "$signed" "$cert")" \
    "Text description: Tarvo 2 Beta Launcher"

# --- The signed program under Wine hands over the shipped address, as the
# unsigned one does.
(
    . "$source_dir/cmake/wine/private-prefix.sh"
    . "$source_dir/tests/win32/browser_catcher.sh"
    wine_prefix_enter || exit 1
    catch_browser "$wine_prefix_root"
    mkdir -p "$wine_prefix_root/elsewhere"
    cd "$wine_prefix_root/elsewhere" &&
        wine "$signed" >"$work/wine.out" 2>"$work/wine.err" </dev/null
    echo $? >"$work/wine.status"
    take_record
    printf '%s' "$record" >"$work/wine.record"
)
expect "under Wine: exit status" 0 "$(cat "$work/wine.status" 2>/dev/null)"
expect "under Wine: no output" "" "$(cat "$work/wine.out" "$work/wine.err" 2>/dev/null)"
expect "under Wine: the browser gets exactly the shipped address" \
    "http://downloads.example.com/tarvo2_beta.zip|" "$(cat "$work/wine.record" 2>/dev/null)"

# --- The ZIP a deployer ships holds the signed program.
if (cd "$build" && LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD cpack -G ZIP) >"$logs/cpack.log" 2>&1; then
    mkdir -p "$work/unzipped"
    (cd "$work/unzipped" && cmake -E tar xf "$build/package/launcher-1.0.0-win64.zip")
    zipped=$work/unzipped/launcher-1.0.0-win64/launcher.exe
    expect_signed "in the ZIP" "$zipped"
    expect_unsigned_copy "in the ZIP" "$zipped"
else
    fail "cpack makes a ZIP with the signed program" "$(cat "$logs/cpack.log")"
fi

# --- The password from a file named by a setting (its line end is not part
# of it), and a PKCS#12 file alone.
configure configure-password-file.log -DLAUNCHER_SIGN_CERT="$cert" -DLAUNCHER_SIGN_KEY="$key" \
    -DLAUNCHER_SIGN_PASSWORD_FILE="$secrets/password"
if install_to install-password-file.log "$work/signed-file"; then
    expect_signed "password from a file" "$work/signed-file/launcher.exe"
else
    fail "password from a file: install signs" "$(cat "$logs/install-password-file.log")"
fi
configure configure-p12.log -DLAUNCHER_SIGN_CERT="$p12"
if LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD install_to install-p12.log "$work/signed-p12"; then
    expect_signed "PKCS#12" "$work/signed-p12/launcher.exe"
    expect_unsigned_copy "PKCS#12" "$work/signed-p12/launcher.exe"
else
    fail "PKCS#12: install signs" "$(cat "$logs/install-p12.log")"
fi

# --- Signing that fails: the install fails, names the program and the
# cause, and leaves neither the program nor a temporary file behind.
# CASE|SETTINGS|PASSWORD|CAUSE (settings ";"-separated)
failures=(
    "wrong password|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key|not the password|Wrong password"
    "wrong password, PKCS#12|LAUNCHER_SIGN_CERT=$p12|not the password|$p12"
    "no password|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key||no password was given"
    "unreachable time-stamping server|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key;LAUNCHER_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/|$TEST_PASSWORD|no time-stamping server gave a time stamp"
)
for case in "${failures[@]}"; do
    IFS='|' read -r label settings password cause <<<"$case"
    IFS=';' read -r -a setting_list <<<"$settings"
    configure "configure-$label.log" "${setting_list[@]/#/-D}"
    prefix="$work/failed-${label//[^A-Za-z0-9]/-}"
    if (unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
        LAUNCHER_SIGN_PASSWORD=$password install_to "install-$label.log" "$prefix"); then
        fail "$label: the install fails"
        continue
    fi
    pass "$label: the install fails"
    output=$(tr '\n' ' ' <"$logs/install-$label.log" | tr -s ' ')
    grep -o 'could not sign.*' <<<"$output" | sed 's/ Call Stack.*//; s/^/    /'
    contains "$label: the message names the program" "$output" \
        "could not sign \"$prefix/launcher.exe\", so it was removed:"
    contains "$label: the message gives the cause" "$output" "$cause"
    expect "$label: nothing is left where the program was" "README.txt" "$(ls -A "$prefix")"
done

# --- Settings that cannot sign stop configure and say why.
# CASE|SETTING|CAUSE
refusals=(
    "password as a setting|LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD|must not be a CMake setting"
    "PEM certificate without its key|LAUNCHER_SIGN_CERT=$cert|is a PEM file: name its private key"
    "key without a certificate|LAUNCHER_SIGN_KEY=$key|LAUNCHER_SIGN_KEY is set but LAUNCHER_SIGN_CERT is not"
    "missing certificate|LAUNCHER_SIGN_CERT=$work/missing.p12|the file \"$work/missing.p12\" does not exist"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r label setting cause <<<"$case"
    if configure "configure-$label.log" "-D$setting"; then
        fail "$label: configure fails"
    else
        pass "$label: configure fails"
        contains "$label: configure says why" "$(tr '\n' ' ' <"$logs/configure-$label.log" |
            tr -s ' ')" "$cause"
    fi
done

# --- The password is nowhere: not in the build tree (CMakeCache.txt
# included), the installed files, any output or osslsigncode's arguments.
for place in "$build/CMakeCache.txt" "$build" "$work"/reference "$work"/signed* \
    "$work"/unzipped "$work"/failed-* "$logs"; do
    if grep -rqF -- "$token" "$place"; then
        fail "the password is not in $(basename "$place")" \
            "$(grep -rlF -- "$token" "$place" | head -5)"
    else
        pass "the password is not in $(basename "$place")"
    fi
done
environment=$logs/osslsigncode-environment
if ! grep -q '^PATH=' "$environment" 2>/dev/null; then
    fail "osslsigncode's environment holds no password" "the wrapper did not record it"
elif grep -q -e '^LAUNCHER_SIGN_PASSWORD=' -e "$token" "$environment"; then
    fail "osslsigncode's environment holds no password" \
        "$(grep -e '^LAUNCHER_SIGN_PASSWORD=' -e "$token" "$environment" | sed 's/=.*/=…/' | sort -u)"
else
    pass "osslsigncode's environment holds no password"
fi
if [ -s "$logs/osslsigncode-arguments" ] && grep -q -- "-readpass" "$logs/osslsigncode-arguments"; then
    pass "osslsigncode reads the password from a pipe or file"
else
    fail "osslsigncode reads the password from a pipe or file" \
        "$(cat "$logs/osslsigncode-arguments" 2>&1)"
fi

finish
