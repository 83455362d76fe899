#!/bin/bash
# A deployer's signed Windows program, through the build's own install and
# package steps: throwaway code-signing certificates made here, the program
# built once, then installed and packed signed by each osslsigncode a
# Debian 12 deployer may have (osslsigncode_versions.sh: Debian 12's own
# 2.5 and the newer one). The signature verifies, comes off to give back the
# unsigned program byte for byte; the signed program as released (built in
# the release's root) still hands its address to the browser under Wine. A
# certificate whose root this machine does not know signs, carried with its
# intermediate or alone, and the install says in one line how its chain
# stands. Signing that fails (a
# wrong or missing password, an unreachable time-stamping server, a cause
# the tools do not know) fails the install, says why (in osslsigncode's own
# words when nothing else does) and leaves no program behind; settings that
# cannot sign stop configure. The password never appears in the build tree,
# the cache, the installed files or the output.
#
#   signing_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-signing.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/../support/checks.sh"
finish() {
    checks_done
    exit
}

# --- Throwaway certificates: a self-signed one whose key is under a
# password with quotes, spaces and "$" in it, and a token that makes the
# password easy to search for; one under an intermediate whose root this
# machine does not know (the usual shape of a real signature: leaf and
# intermediate carried, the root left out); one of a private CA, alone.
secrets=$work/secrets
mkdir -p "$secrets"
token=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
# Not exported: only the commands given it see it.
TEST_PASSWORD="Tarvo 'signing' \"$token\" \$HOME;x"
make_certificate() { # NAME SUBJECT
    TEST_PASSWORD=$TEST_PASSWORD openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$2" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$secrets/$1.key" -out "$secrets/$1.pem" -passout env:TEST_PASSWORD \
        >>"$work/openssl.log" 2>&1
}
ca() { # NAME SUBJECT [ISSUER]
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        ${3:+-CA "$secrets/$3.pem" -CAkey "$secrets/$3.key"} \
        -keyout "$secrets/$1.key" -out "$secrets/$1.pem" >>"$work/openssl.log" 2>&1
}
leaf() { # NAME SUBJECT ISSUER
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=$2" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -CA "$secrets/$3.pem" -CAkey "$secrets/$3.key" \
        -keyout "$secrets/$1.key" -out "$secrets/$1.pem" >>"$work/openssl.log" 2>&1
}
if ! make_certificate signer "Launcher Test Signer" || ! make_certificate other "Someone Else" ||
    ! TEST_PASSWORD=$TEST_PASSWORD openssl pkcs12 -export -in "$secrets/signer.pem" -inkey "$secrets/signer.key" \
        -passin env:TEST_PASSWORD -passout env:TEST_PASSWORD -out "$secrets/signer.p12" \
        >>"$work/openssl.log" 2>&1 ||
    ! ca root "Root Found Nowhere" || ! ca intermediate "Launcher Test Intermediate" root ||
    ! leaf chained "Launcher Chained Signer" intermediate || ! ca private "Private CA" ||
    ! leaf lonely "Launcher Lonely Signer" private; then
    fail "openssl makes the test certificates" "$(cat "$work/openssl.log")"
    finish
fi
printf '%s\n' "$TEST_PASSWORD" >"$secrets/password"
cat "$secrets/chained.pem" "$secrets/intermediate.pem" >"$secrets/chained-with-intermediate.pem"
printf 'this is no key\n' >"$secrets/garbage.key"
cert=$secrets/signer.pem key=$secrets/signer.key p12=$secrets/signer.p12

# osslsigncode through a wrapper that keeps its arguments and the environment
# it was started with (what /proc/PID/environ shows any process of the
# user), to show that the password is in neither; it runs the program named
# in bin/real, each version in turn.
logs=$work/logs
mkdir -p "$work/bin" "$logs"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$logs/osslsigncode-arguments"
tr '\\0' '\\n' </proc/\$\$/environ >>"$logs/osslsigncode-environment"
exec "\$(cat "$work/bin/real")" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
if ! bash "$here/osslsigncode_versions.sh" "$fixture/osslsigncode" >"$work/versions" 2>"$work/versions.log"; then
    fail "the osslsigncode versions to sign with" "$(cat "$work/versions.log")"
    finish
fi
mapfile -t versions <"$work/versions"
# The installed osslsigncode is the independent judge of what was signed.
judge=$(command -v osslsigncode)

# The fixture's checkout and a Windows build of it, shared with
# token_signing_test.sh.
source=$fixture/source
build=$fixture/windows-build
# configure LOG [SETTINGS...]: reconfigures the build with every signing
# setting given (empty unless named), so that none is left from before.
configure() {
    local log=$1
    shift
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
        -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_OSSLSIGNCODE="$work/bin/osslsigncode" \
        -DLAUNCHER_SIGN_CERT= -DLAUNCHER_SIGN_KEY= -DLAUNCHER_SIGN_PASSWORD_FILE= \
        -DLAUNCHER_SIGN_TIMESTAMP_URL= -DLAUNCHER_SIGN_CHAIN= -DLAUNCHER_SIGN_PKCS11_MODULE= \
        -DLAUNCHER_SIGN_COMMAND= "$@" >"$logs/$log" 2>&1
}
# install LOG PREFIX [ARGS...]: cmake --install with the environment as set.
install_to() {
    local log=$1 prefix=$2
    shift 2
    cmake --install "$build" --prefix "$prefix" "$@" >"$logs/$log" 2>&1
}
verify() { # PROGRAM CA_FILE: osslsigncode verify's output; its status
    "$judge" verify -CAfile "$2" -TSA-CAfile "$2" -in "$1" 2>&1
}
# expect_signed LABEL PROGRAM [CA_FILE]: verifies against the signer's
# certificate (or CA_FILE).
expect_signed() {
    local output
    if output=$(verify "$2" "${3:-$cert}") && grep -q "Signature verification: ok" <<<"$output"; then
        pass "$1: the signature verifies against the signer's certificate"
    else
        fail "$1: the signature verifies against the signer's certificate" "$output"
    fi
}
# expect_unsigned_copy LABEL SIGNED: removing the signature gives back the
# unsigned program as installed, byte for byte.
expect_unsigned_copy() {
    rm -f "$work/removed.exe"
    if "$judge" remove-signature -in "$2" -out "$work/removed.exe" >/dev/null 2>&1 &&
        cmp -s "$work/removed.exe" "$reference"; then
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

# signing_rows VERSION: every signing row with the osslsigncode VERSION
# names (the first one also runs the signed program under Wine).
signing_rows() {
    local version=$1 v label settings password cause prefix output setting_list
    v=$("$version" --version 2>&1 | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
    printf '%s\n' "$version" >"$work/bin/real"
    echo "# signing with osslsigncode $v ($version)"
    out=$work/$v
    mkdir -p "$out"

    # Signed with a PEM certificate and key, the password from the environment.
    configure "configure-pem-$v.log" -DLAUNCHER_SIGN_CERT="$cert" -DLAUNCHER_SIGN_KEY="$key"
    expect "$v: configure says once that the program is signed" 1 \
        "$(grep -c 'launcher.exe: signed with' "$logs/configure-pem-$v.log")"
    if LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD install_to "install-pem-$v.log" "$out/signed"; then
        pass "$v: install signs the program"
    else
        fail "$v: install signs the program" "$(cat "$logs/install-pem-$v.log")"
    fi
    signed=$out/signed/launcher.exe
    contains "$v: the install says who signed and how the chain stands, in one line" \
        "$(cat "$logs/install-pem-$v.log")" \
        "signed by SHA-256 $(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
            tr 'A-F' 'a-f'), CN = Launcher Test Signer; ends at CN = Launcher Test Signer, not among this machine's roots (Windows decides); time stamp: none"
    expect_signed "$v: PEM certificate and key" "$signed"
    if verify "$signed" "$secrets/other.pem" | grep -q "Signature verification: ok"; then
        fail "$v: the signature does not verify against another certificate"
    else
        pass "$v: the signature does not verify against another certificate"
    fi
    expect_unsigned_copy "$v: PEM certificate and key" "$signed"
    contains "$v: the signature carries the product name" "$(verify "$signed" "$cert")" \
        "Tarvo 2 Beta Launcher"

    # The ZIP a deployer ships holds the signed program.
    if (cd "$build" && LAUNCHER_SIGN_PASSWORD=$TEST_PASSWORD cpack -G ZIP) >"$logs/cpack-$v.log" 2>&1; then
        mkdir -p "$out/unzipped"
        (cd "$out/unzipped" && cmake -E tar xf "$build/package/launcher-1.0.0-win64.zip")
        expect_signed "$v: in the ZIP" "$out/unzipped/launcher-1.0.0-win64/launcher.exe"
        expect_unsigned_copy "$v: in the ZIP" "$out/unzipped/launcher-1.0.0-win64/launcher.exe"
    else
        fail "$v: cpack makes a ZIP with the signed program" "$(cat "$logs/cpack-$v.log")"
    fi

    # The password from a file named by a setting (its line end is not part
    # of it); a PKCS#12 file alone; certificates whose root is nowhere here.
    # CASE|SETTINGS (";"-separated)|PASSWORD|CA FILE|THE CHAIN'S LINE
    local signs=(
        "password from a file|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key;LAUNCHER_SIGN_PASSWORD_FILE=$secrets/password||$cert|ends at CN = Launcher Test Signer, not among this machine's roots (Windows decides)"
        "PKCS#12|LAUNCHER_SIGN_CERT=$p12|$TEST_PASSWORD|$cert|ends at CN = Launcher Test Signer"
        "a certificate with its intermediate, the root found nowhere|LAUNCHER_SIGN_CERT=$secrets/chained-with-intermediate.pem;LAUNCHER_SIGN_KEY=$secrets/chained.key||$secrets/root.pem|ends at CN = Launcher Test Intermediate, not among this machine's roots (Windows decides)"
        "a certificate of a private CA, alone|LAUNCHER_SIGN_CERT=$secrets/lonely.pem;LAUNCHER_SIGN_KEY=$secrets/lonely.key||$secrets/private.pem|carries no issuer (Windows must find it)"
    )
    local ca_file line
    for case in "${signs[@]}"; do
        IFS='|' read -r label settings password ca_file line <<<"$case"
        IFS=';' read -r -a setting_list <<<"$settings"
        configure "configure-$label-$v.log" "${setting_list[@]/#/-D}"
        prefix="$out/signed-${label//[^A-Za-z0-9]/-}"
        if (if [ -n "$password" ]; then export LAUNCHER_SIGN_PASSWORD=$password; fi
            install_to "install-$label-$v.log" "$prefix"); then
            expect_signed "$v: $label" "$prefix/launcher.exe" "$ca_file"
            expect_unsigned_copy "$v: $label" "$prefix/launcher.exe"
            contains "$v: $label: the install says how the chain stands" \
                "$(cat "$logs/install-$label-$v.log")" "$line"
        else
            fail "$v: $label: install signs" "$(cat "$logs/install-$label-$v.log")"
        fi
    done
    grep -h -o 'Signed .*' "$logs"/install-*"-$v.log" | sed 's/^/    /'
    check_quote signing-signed "$(cat "$logs/install-a certificate with its intermediate, the root found nowhere-$v.log")" \
        8713de97 "$(openssl x509 -in "$secrets/chained.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
            tr 'A-F' 'a-f' | cut -c1-8)"

    # Signing that fails: the install fails, names the program and the
    # cause, and leaves neither the program nor a temporary file behind.
    # CASE|SETTINGS|PASSWORD|CAUSE (settings ";"-separated)
    local failures=(
        "wrong password|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key|not the password|Wrong password"
        "wrong password, PKCS#12|LAUNCHER_SIGN_CERT=$p12|not the password|Failed to parse PKCS#12 file: $p12 (Wrong password?)"
        "no password|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key||no password was given"
        "unreachable time-stamping server|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$key;LAUNCHER_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/|$TEST_PASSWORD|no time-stamping server gave a time stamp"
        "a key that is no key, a cause the tools do not know|LAUNCHER_SIGN_CERT=$cert;LAUNCHER_SIGN_KEY=$secrets/garbage.key|$TEST_PASSWORD|osslsigncode failed while signing, saying: "
    )
    for case in "${failures[@]}"; do
        IFS='|' read -r label settings password cause <<<"$case"
        IFS=';' read -r -a setting_list <<<"$settings"
        configure "configure-$label-$v.log" "${setting_list[@]/#/-D}"
        prefix="$out/failed-${label//[^A-Za-z0-9]/-}"
        if (unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
            LAUNCHER_SIGN_PASSWORD=$password install_to "install-$label-$v.log" "$prefix"); then
            fail "$v: $label: the install fails"
            continue
        fi
        pass "$v: $label: the install fails"
        output=$(tr '\n' ' ' <"$logs/install-$label-$v.log" | tr -s ' ')
        grep -o 'could not sign.*' <<<"$output" | sed 's/ Call Stack.*//; s/^/    /'
        contains "$v: $label: the message names the program" "$output" \
            "could not sign \"$prefix/launcher.exe\", so it was removed:"
        contains "$v: $label: the message gives the cause" "$output" "$cause"
        if [[ $cause == *"saying: " ]]; then
            # The tool's own words follow, not an empty cause.
            if grep -qE 'saying: [A-Za-z]' <<<"$output"; then
                pass "$v: $label: osslsigncode's own words are quoted"
            else
                fail "$v: $label: osslsigncode's own words are quoted" "in: $output"
            fi
        fi
        expect "$v: $label: nothing is left where the program was" "README.txt" "$(ls -A "$prefix")"
    done
    # CMake wraps the line: read as one.
    output=$(tr '\n' ' ' <"$logs/install-wrong password-$v.log" | tr -s ' ')
    check_quote signing-failed "$output" "/…/dist" "$out/failed-wrong-password"
    check_quote signing-anything-else "$output" codesign.key signer.key
}

for version in "${versions[@]}"; do
    signing_rows "$version"
done

# --- The signed program as released (the fixture's signed release, built
# in its root) hands over the shipped address under Wine, as the unsigned
# one the Windows tests ran does.
mkdir -p "$work/released"
unzip -q "$fixture/signed/launcher-1.0.0-win64.zip" -d "$work/released"
signed=$work/released/launcher-1.0.0-win64/launcher.exe
bash "$source/tests/win32/caught_hand_off.sh" "$signed" "$work/wine"
expect "under Wine: exit status" 0 "$(cat "$work/wine/status" 2>/dev/null)"
expect "under Wine: no output" "" "$(cat "$work/wine/out" "$work/wine/err" 2>/dev/null)"
expect "under Wine: the browser gets exactly the shipped address" \
    "http://downloads.example.com/tarvo2_beta.zip|" "$(cat "$work/wine/record" 2>/dev/null)"
if verify "$built" "$cert" | grep -q "Signature verification: ok"; then
    fail "the program in the build tree stays unsigned"
else
    pass "the program in the build tree stays unsigned"
fi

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
for place in "$build/CMakeCache.txt" "$build" "$work"/reference "$work"/[0-9]* "$logs"; do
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
