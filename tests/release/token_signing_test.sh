#!/bin/bash
# Signing with a key that never leaves its token, SoftHSM2 standing in for
# the token:
# - docs/signing.md's recipe (a key made on a token, step by step), its
#   commands taken from the doc itself and run as written, on a terminal of
#   their own into which the test types the PINs: a token in a folder of its
#   own, an RSA-3072 key made on it, sensitive and never extractable, a
#   certificate request that a throwaway private CA (a root and an
#   intermediate) certifies for code signing, and scripts/release.sh of the
#   fixture's checkout with the key's pkcs11: URI and a time-stamping server
#   (RFC 3161) on loopback with a throwaway TSA: the program verifies
#   against the root and not another CA, its time stamp against the TSA's
#   CA, verify-release.sh verifies the release against the fixture's
#   rebuild (the same build settings) and names as its signer the
#   fingerprint the recipe prints, BUILDINFO names the settings alone, and
#   the PIN is nowhere (build and dist folders, logs, the arguments and
#   environment of osslsigncode and openssl);
# - the certificate taken from the token by URI, installed and packed;
# - with each osslsigncode a Debian 12 deployer may have
#   (osslsigncode_versions.sh), signing the released program again through
#   the release tools: the first time-stamping server closed, the second
#   answering; a wrong PIN, a URI naming no token, the module's own
#   configuration missing or wrong, a module that does not load, a
#   certificate of another key, every time-stamping server closed: one line
#   each, no program left; a signing command that signs with the token, and
#   one that changes a byte of code as well, one that signs nothing and one
#   that fails: refused.
#
#   token_signing_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
source_dir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
osslsigncode=$(command -v osslsigncode)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
# No proxy between osslsigncode and the loopback server.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-token.XXXXXXXX")
server_pid= silent_pid=
trap 'for pid in $server_pid $silent_pid; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

. "$here/../support/checks.sh"
. "$here/tsa.sh"
finish() {
    checks_done
    exit
}
logs=$work/logs
mkdir -p "$logs"
# The fixture's checkout of the tree under test: its docs give the recipe,
# its release tools make and check the release.
source=$fixture/source

# The PINs hold a quote, spaces, ";" and "$", and a mark that is easy to
# search for. The test's own pkcs11-tool gets them through its environment
# (env:NAME), never its arguments; the recipe's tools ask for them.
mark=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
PIN="pin '$mark' \$HOME;x" SO_PIN="so-$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
secrets=$work/secrets
mkdir -p "$secrets"

# The recipe's names, and where it keeps what it makes: a home of its own.
home=$work/home
codesign=$home/codesign
module=/usr/lib/softhsm/libsofthsm2.so
token_label="Studio token"
key_uri="pkcs11:token=Studio%20token;object=code%20signing;type=private"
cert_uri="pkcs11:token=Studio%20token;object=code%20signing;type=cert"
certificate=$codesign/codesign.pem chain=$codesign/codesign-chain.pem
p11() { PIN=$PIN SO_PIN=$SO_PIN pkcs11-tool --module "$module" "$@"; }

# --- The certificate authority, private: a root and an intermediate, which
# certifies the recipe's request; another CA; and a certificate of another
# key.
ca() { # NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=$2" \
        -keyout "$secrets/$1.key" -out "$secrets/$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
if ! {
    ca ca "Launcher Test CA" && ca other-ca "Another CA" &&
        openssl req -new -newkey rsa:2048 -nodes -keyout "$secrets/intermediate.key" \
            -subj "/CN=Launcher Test Intermediate CA" -out "$secrets/intermediate.csr" &&
        printf '%s\n' "basicConstraints=critical,CA:TRUE,pathlen:0" "keyUsage=critical,keyCertSign,cRLSign" \
            >"$secrets/intermediate.ext" &&
        openssl x509 -req -in "$secrets/intermediate.csr" -CA "$secrets/ca.pem" -CAkey "$secrets/ca.key" \
            -CAcreateserial -days 2 -sha256 -extfile "$secrets/intermediate.ext" \
            -out "$secrets/intermediate.pem" &&
        printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
            "extendedKeyUsage=codeSigning" >"$secrets/codesign.ext" &&
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Someone Else" \
            -keyout "$secrets/other.key" -out "$secrets/other.pem" \
            -addext "extendedKeyUsage=codeSigning"
} >"$logs/fixture.log" 2>&1; then
    fail "openssl makes the certificate authority" "$(tail -20 "$logs/fixture.log")"
    finish
fi
# What the authority does with the recipe's request (its step 3): the
# certificate, and the intermediate that issued it.
cat >"$work/authority.sh" <<EOF
set -e
openssl x509 -req -in "$codesign/codesign.csr" -CA "$secrets/intermediate.pem" \\
    -CAkey "$secrets/intermediate.key" -CAcreateserial -days 2 -sha256 \\
    -extfile "$secrets/codesign.ext" -out "$certificate"
cp "$secrets/intermediate.pem" "$codesign/intermediates.pem"
EOF

# --- The time-stamping server on loopback, stopped when the test ends.
if ! start_tsa "$work/tsa" 2>"$logs/tsa.log"; then
    fail "the time-stamping server listens" "$(cat "$logs/tsa.log")"
    finish
fi
server_pid=$tsa_pid tsa=$tsa_url
# Nothing listens there: refused at once.
closed1="http://127.0.0.1:9/" closed2="http://127.0.0.1:1/"
# A server that takes each request and never answers.
"$python" -c 'import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print(server.getsockname()[1], flush=True)
taken = []
while True:
    taken.append(server.accept()[0])' >"$work/silent.port" &
silent_pid=$!
wait_for 10 test -s "$work/silent.port" || { fail "the silent server listens"; finish; }
silent="http://127.0.0.1:$(cat "$work/silent.port")/"

# osslsigncode through a wrapper that keeps its arguments and the environment
# it was started with (what /proc/PID/environ shows any process of the user).
mkdir -p "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$logs/osslsigncode-arguments"
tr '\\0' '\\n' </proc/\$\$/environ >>"$logs/osslsigncode-environment"
exec "\$(cat "$work/bin/real")" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
printf '%s\n' "$osslsigncode" >"$work/bin/real"
# openssl, which signs SHA256SUMS, the same way, found first on PATH.
cat >"$work/bin/openssl" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$logs/openssl-arguments"
tr '\\0' '\\n' </proc/\$\$/environ >>"$logs/openssl-environment"
exec "$(command -v openssl)" "\$@"
EOF
chmod +x "$work/bin/openssl"

# --- The recipe: the blocks of docs/signing.md marked "token recipe", with
# the authority's step between the second and the third. In the release's
# command, the time-stamping servers are the local one, and the release goes
# to the test's folder with the icon every fixture release names, so that
# the fixture's rebuild is its rebuild.
windows=launcher-1.0.0-win64
dist=$work/dist
awk -v out="$work/recipe-" '
    /<!-- token recipe -->/ { marked = 1; next }
    marked && /^ *```sh$/ { match($0, /^ */); indent = RLENGTH; block++; marked = 0; inside = 1; next }
    inside && /^ *```$/ { inside = 0; next }
    inside { print substr($0, indent + 1) > (out block ".sh") }
' "$source/docs/signing.md"
expect "docs/signing.md: the recipe is three marked blocks" "1 2 3" \
    "$(cd "$work" && ls recipe-*.sh 2>/dev/null | sed 's/recipe-\(.*\)\.sh/\1/' | sort -n | xargs)"
release_step=$(cat "$work/recipe-3.sh" 2>/dev/null)
# substitute DOCUMENTED OURS: in the release's step, exactly once.
substitute() {
    if [ "$(grep -cF -- "$1" <<<"$release_step")" != 1 ]; then
        fail "docs/signing.md: the recipe's release step holds $1 once" "in: $release_step"
        finish
    fi
    release_step=${release_step/"$1"/"$2"}
}
substitute "'http://timestamp.digicert.com http://timestamp.sectigo.com'" "$(printf %q "$tsa")"
substitute "bash scripts/release.sh" \
    "bash scripts/release.sh --dist $(printf %q "$dist") -DLAUNCHER_ICON=launcher/icon/launcher.ico"
{
    echo "set -e"
    cat "$work/recipe-1.sh" "$work/recipe-2.sh"
    printf 'bash %q\n' "$work/authority.sh"
    printf '%s\n' "$release_step"
} >"$work/recipe.sh"
printf '%s\t%s\n' 'SO PIN[^:]*: *$' "$SO_PIN" 'PIN[^:]*: *$' "$PIN" >"$secrets/answers"
mkdir -p "$home"
# Its own home, the root cache the fixture's (a release of it is cached),
# no SoftHSM2 configuration of the test's: the recipe sets its own.
if (cd "$source" && exec env -u SOFTHSM2_CONF HOME="$home" XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}" \
    PATH="$work/bin:$PATH" "$python" "$here/answer_prompts.py" "$secrets/answers" 900 \
    bash "$work/recipe.sh") >"$logs/recipe.log" 2>&1; then
    pass "the recipe of docs/signing.md makes a token, its key and a release signed with it"
else
    fail "the recipe of docs/signing.md makes a token, its key and a release signed with it" \
        "$(tail -20 "$logs/recipe.log")"
    finish
fi
sed 's/^/    /' "$logs/recipe.log"
# The rows below use the recipe's token.
export SOFTHSM2_CONF=$home/softhsm/softhsm2.conf
objects=$(p11 --token-label "$token_label" --login --pin env:PIN --list-objects 2>&1)
contains "the key on the token is RSA-3072" "$objects" "Public Key Object; RSA 3072 bits"
contains "the key on the token is sensitive and never extractable" "$objects" \
    "sensitive, always sensitive, never extractable, local"
# The certificate on the token too, for the rows that take it from there.
if ! { openssl x509 -in "$certificate" -outform DER -out "$secrets/codesign.der" &&
    p11 --token-label "$token_label" --login --pin env:PIN --write-object "$secrets/codesign.der" \
        --type cert --id 01 --label "code signing"; } >"$logs/write-certificate.log" 2>&1; then
    fail "the certificate is written to the token" "$(cat "$logs/write-certificate.log")"
fi
fingerprint=$(grep -a '^sha256 Fingerprint=' "$logs/recipe.log" | tr -d '\r')
expect "the recipe prints the certificate's fingerprint as openssl does" \
    "$(openssl x509 -in "$certificate" -noout -fingerprint -sha256)" "$fingerprint"

# verify PROGRAM CA TSA_CA: osslsigncode verify's output.
verify() { "$osslsigncode" verify -in "$1" -CAfile "$2" -TSA-CAfile "$3" 2>&1; }
# has_line NAME OUTPUT LINE: OUTPUT holds LINE as a whole line.
has_line() { if grep -qx -- "$3" <<<"$2"; then pass "$1"; else fail "$1" "missing line: $3" "in: $2"; fi; }
# expect_token_signed LABEL PROGRAM [STAMPED]: verifies against the CA, and
# its time stamp against the TSA's CA when STAMPED.
expect_token_signed() {
    local output
    output=$(verify "$2" "$secrets/ca.pem" "$tsa_ca")
    has_line "$1: the signature verifies against the CA" "$output" "Signature verification: ok"
    [ -z "${3:-}" ] || has_line "$1: the time stamp verifies against the TSA's CA" "$output" \
        "Timestamp Server Signature verification: ok"
}

mkdir -p "$work/unzipped"
unzip -q "$dist/$windows.zip" -d "$work/unzipped"
released=$work/unzipped/$windows/launcher.exe
expect_token_signed "release" "$released" stamped
output=$(verify "$released" "$secrets/other-ca.pem" "$tsa_ca")
if grep -qx "Signature verification: ok" <<<"$output"; then
    fail "release: the signature does not verify against another CA" "$output"
else
    pass "release: the signature does not verify against another CA"
fi
echo "osslsigncode verify of the token-signed, time-stamped program:"
verify "$released" "$secrets/ca.pem" "$tsa_ca" | sed 's/^/    /'
expect "the signing settings reached no build: the programs are signed after" "" \
    "$(grep -ho '^LAUNCHER_SIGN_[A-Z0-9_]*:[A-Z]*=.\+' "$source/build/release-windows/CMakeCache.txt" \
        "$source/build/release-native/CMakeCache.txt")"
buildinfo=$(cat "$dist/BUILDINFO")
contains "BUILDINFO: signed, and the settings named" "$buildinfo" \
    "signed: yes
signing-setting: LAUNCHER_SIGN_CERT
signing-setting: LAUNCHER_SIGN_KEY
signing-setting: LAUNCHER_SIGN_PKCS11_MODULE
signing-setting: LAUNCHER_SIGN_TIMESTAMP_URL"
expect "BUILDINFO: no value of a signing setting" "" \
    "$(grep -F -e pkcs11: -e "$module" -e "$secrets" -e 127.0.0.1 <<<"$buildinfo")"
# SHA256SUMS signed with the key on the token, through OpenSSL's PKCS#11
# engine: openssl verifies it, and its signer is the program's.
if cms=$(openssl cms -verify -binary -inform DER -in "$dist/SHA256SUMS.p7s" -content "$dist/SHA256SUMS" \
    -noverify -signer "$work/sums-signer.pem" -out /dev/null 2>&1); then
    pass "SHA256SUMS.p7s, made with the token's key, verifies with openssl: $cms"
    expect "SHA256SUMS.p7s is signed by the token's certificate" \
        "$(openssl x509 -in "$certificate" -noout -fingerprint -sha256)" \
        "$(openssl x509 -in "$work/sums-signer.pem" -noout -fingerprint -sha256)"
else
    fail "SHA256SUMS.p7s, made with the token's key, verifies with openssl" "$cms"
fi

# The unsigned program, as released without its signature: what the other
# rows sign.
unsigned=$work/unsigned.exe
"$osslsigncode" remove-signature -in "$released" -out "$unsigned" >/dev/null 2>&1

# verify-release.sh checks the token-signed, time-stamped release against
# the fixture's rebuild: the same commit and build settings.
verify_output=$(cd "$source" && TMPDIR=$work bash scripts/verify-release.sh \
    --rebuilt "$fixture/rebuilt" "$dist" 2>&1)
verify_status=$?
echo "verify-release.sh on the token-signed release:"
sed 's/^/    /' <<<"$verify_output"
expect "verify-release.sh verifies the token-signed release: status 0" 0 "$verify_status"
contains "verify-release.sh verifies the token-signed release" "$verify_output" "verified: $dist:"
contains "verify-release.sh names as the signer the fingerprint the recipe printed" "$verify_output" \
    "signed by: SHA-256 $(sed 's/.*=//; s/://g' <<<"$fingerprint" | tr 'A-F' 'a-f'), CN = Studio Name"
contains "verify-release.sh checks SHA256SUMS.p7s" "$verify_output" \
    "    SHA256SUMS.p7s: SHA256SUMS signed by the same certificate"
if grep -qE '^    time stamp: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC$' <<<"$verify_output"; then
    pass "verify-release.sh gives the signature's time stamp"
else
    fail "verify-release.sh gives the signature's time stamp" "in: $verify_output"
fi

# --- The certificate taken from the token by URI, its intermediate added as
# the chain:
# a Windows build of the fixture's checkout (shared with signing_test.sh)
# reconfigured, installed and packed.
build=$fixture/windows-build
reconfigure() { # LOG SETTINGS...
    local log=$1
    shift
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" -DLAUNCHER_BUILD_TESTS=OFF \
        -DLAUNCHER_OSSLSIGNCODE="$work/bin/osslsigncode" -DLAUNCHER_SIGN_CERT= \
        -DLAUNCHER_SIGN_KEY= -DLAUNCHER_SIGN_PKCS11_MODULE= -DLAUNCHER_SIGN_CHAIN= \
        -DLAUNCHER_SIGN_PASSWORD_FILE= -DLAUNCHER_SIGN_TIMESTAMP_URL= -DLAUNCHER_SIGN_COMMAND= \
        "$@" >"$logs/$log" 2>&1
}
if reconfigure configure-cert-uri.log -DLAUNCHER_SIGN_CERT="$cert_uri" \
    -DLAUNCHER_SIGN_KEY="$key_uri" -DLAUNCHER_SIGN_PKCS11_MODULE="$module" \
    -DLAUNCHER_SIGN_CHAIN="$codesign/intermediates.pem" &&
    cmake --build "$build" --target launcher >"$logs/build.log" 2>&1 &&
    LAUNCHER_SIGN_PASSWORD=$PIN cmake --install "$build" \
        --prefix "$work/cert-uri" --strip >"$logs/install-cert-uri.log" 2>&1; then
    expect_token_signed "certificate from the token" "$work/cert-uri/launcher.exe"
    contains "certificate from the token: its subject" \
        "$(verify "$work/cert-uri/launcher.exe" "$secrets/ca.pem" "$tsa_ca")" \
        "Subject: /CN=Studio Name/O=Studio Name"
else
    fail "certificate from the token: install signs" \
        "$(tail -5 "$logs/configure-cert-uri.log" "$logs/build.log" "$logs/install-cert-uri.log")"
fi
if (cd "$build" && LAUNCHER_SIGN_PASSWORD=$PIN cpack -G ZIP) >"$logs/cpack.log" 2>&1; then
    mkdir -p "$work/cpack"
    unzip -q "$build/package/$windows.zip" -d "$work/cpack"
    expect_token_signed "certificate from the token, packed" "$work/cpack/$windows/launcher.exe"
else
    fail "certificate from the token: cpack signs" "$(tail -5 "$logs/cpack.log")"
fi

# Settings that cannot sign stop configure, saying why.
# CASE|SETTINGS (";;"-separated)|CAUSE|THE DOCS' QUOTE OF IT
refusals=(
    "a key on a token without its module|LAUNCHER_SIGN_CERT=$chain;;LAUNCHER_SIGN_KEY=$key_uri|name the token's PKCS#11 module in LAUNCHER_SIGN_PKCS11_MODULE|"
    "a missing module|LAUNCHER_SIGN_CERT=$chain;;LAUNCHER_SIGN_KEY=$key_uri;;LAUNCHER_SIGN_PKCS11_MODULE=$work/missing-pkcs11.so|LAUNCHER_SIGN_PKCS11_MODULE: the file \"$work/missing-pkcs11.so\" does not exist|signing-module-missing"
    "a certificate on a token, the key in a file|LAUNCHER_SIGN_CERT=$cert_uri;;LAUNCHER_SIGN_KEY=$secrets/other.key|so the key is on the token too|"
    "a signing command without %1|LAUNCHER_SIGN_COMMAND=$work/bin/sign-with-token|put %1 where the command takes the file|"
    "a signing command and a certificate|LAUNCHER_SIGN_COMMAND=true %1;;LAUNCHER_SIGN_CERT=$chain|LAUNCHER_SIGN_CERT is set with LAUNCHER_SIGN_COMMAND|"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r label settings cause quote <<<"$case"
    settings=${settings//;;/$'\n'}
    mapfile -t setting_list <<<"$settings"
    if reconfigure "refused-${label//[^A-Za-z0-9]/-}.log" "${setting_list[@]/#/-D}"; then
        fail "configure refuses $label"
    else
        output=$(tr '\n' ' ' <"$logs/refused-${label//[^A-Za-z0-9]/-}.log" | tr -s ' ')
        contains "configure refuses $label, saying why" "$output" "$cause"
        [ -z "$quote" ] || check_quote "$quote" "$output"
    fi
done

# sign LABEL CERT KEY MODULE TIMESTAMP_URLS COMMAND [PIN [SOFTHSM2_CONF]]:
# signs a copy of the unsigned program as the install step does (the
# release tools' sign command), with the osslsigncode in bin/real; the copy
# in $signed, the output in $logs/LABEL.log, the status in $sign_status.
sign() {
    local name=${1//[^A-Za-z0-9]/-}
    mkdir -p "$work/$name"
    signed=$work/$name/launcher.exe
    cp "$unsigned" "$signed"
    SOFTHSM2_CONF=${8-$SOFTHSM2_CONF} LAUNCHER_SIGN_PASSWORD=${7-$PIN} \
        "$python" -I -B "$source/release/main.py" sign \
        --program "$signed" --osslsigncode "$work/bin/osslsigncode" --cert "$2" --key "$3" \
        --pkcs11-module "$4" --timestamp-urls "$5" --description "Tarvo 2 Beta Launcher" \
        --command "$6" "${sign_options[@]}" >"$logs/$name.log" 2>&1
    sign_status=$?
}
sign_options=()
# expect_refused LABEL CAUSE [QUOTE]: signing LABEL (see sign) ended with
# status 1 and one line naming the program and CAUSE, the docs' QUOTE of it,
# and left nothing behind.
expect_refused() {
    local output
    output=$(cat "$logs/${1//[^A-Za-z0-9]/-}.log")
    echo "    $output"
    expect "$1: status 1, one line" "1 1" "$sign_status $(wc -l <<<"$output")"
    contains "$1: the line names the program and the cause" "$output" \
        "could not sign \"$signed\", so it was removed: $2"
    [ -z "${3:-}" ] || check_quote "$3" "$output"
    expect "$1: nothing is left" "" "$(ls -A "$(dirname "$signed")")"
}

printf 'this is no library\n' >"$work/not-a-module.so"
# SoftHSM2 configured elsewhere: a folder with no token.
mkdir -p "$work/no-tokens"
printf 'directories.tokendir = %s\n' "$work/no-tokens" >"$work/no-tokens.conf"
# What a missing token says after its URI.
asked="The module \"$module\" was asked; pkcs11-tool --module $module -L lists the tokens it finds (a module's own configuration, such as SoftHSM2's SOFTHSM2_CONF, must be in the environment signing runs in)"
if ! bash "$here/osslsigncode_versions.sh" "$fixture/osslsigncode" >"$work/versions" 2>"$work/versions.log"; then
    fail "the osslsigncode versions to sign with" "$(cat "$work/versions.log")"
    finish
fi
mapfile -t versions <"$work/versions"
for version in "${versions[@]}"; do
    printf '%s\n' "$version" >"$work/bin/real"
    v=$("$version" --version 2>&1 | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
    echo "# signing again with osslsigncode $v ($version)"

    # The first time-stamping server closed, the second answering.
    sign "$v: second time-stamping server" "$chain" "$key_uri" "$module" "$closed1 $tsa" ""
    expect "$v: second time-stamping server: signed" 0 "$sign_status"
    # The reason is the version's: curl's words in 2.5, the system's later.
    output=$(cat "$logs/${v//[^A-Za-z0-9]/-}--second-time-stamping-server.log")
    echo "    $output"
    contains "$v: second time-stamping server: the time stamp said, and the server that failed named" \
        "$output" " UTC, from $tsa, after $closed1 failed: "
    expect "$v: second time-stamping server: why it failed" "" \
        "$(grep -E "failed: (no time stamp|Failed to get data from)" <<<"$output")"
    # The docs' example: its time this run's, its reason the version's.
    check_quote signing-time-stamp-after "$output" "2026-12-18 14:40:02" … http://timestamp.sectigo.com "$tsa" \
        http://timestamp.digicert.com "$closed1" "Connection refused" …
    expect_token_signed "$v: second time-stamping server" "$signed" stamped

    # Failures: one line naming the program and the cause; no program left,
    # and no temporary file.
    # CASE|CERT|KEY|MODULE|TIMESTAMP_URLS|PIN|SOFTHSM2_CONF|CAUSE|THE DOCS' QUOTE OF IT
    failures=(
        "wrong PIN|$chain|$key_uri|$module||not the PIN|$SOFTHSM2_CONF|the token refused the PIN (PIN incorrect)|signing-wrong-pin"
        "a URI naming no token|$chain|pkcs11:token=Unplugged;object=code%20signing|$module||$PIN|$SOFTHSM2_CONF|no token matches the URI \"pkcs11:token=Unplugged;object=code%20signing\": is the token plugged in, and is the URI its own? $asked|signing-no-token"
        "the module configured elsewhere|$chain|$key_uri|$module||$PIN|$work/no-tokens.conf|no token matches the URI \"$key_uri\": is the token plugged in, and is the URI its own? $asked|signing-no-token"
        "the module's configuration missing|$chain|$key_uri|$module||$PIN|$work/missing.conf|the PKCS#11 module \"$module\" loads but does not start (General Error): a module's own configuration, such as SoftHSM2's SOFTHSM2_CONF, must be in the environment signing runs in|signing-module-not-starting"
        "a module that does not load|$chain|$key_uri|$work/not-a-module.so||$PIN|$SOFTHSM2_CONF|the PKCS#11 module \"$work/not-a-module.so\" does not load: $work/not-a-module.so: file too short|signing-module-not-loading"
        "a certificate of another key|$secrets/other.pem|$key_uri|$module||$PIN|$SOFTHSM2_CONF|the certificate \"$secrets/other.pem\" is not that of the key \"$key_uri\"|signing-other-key"
        "every time-stamping server closed|$chain|$key_uri|$module|$closed1 $closed2|$PIN|$SOFTHSM2_CONF|no time-stamping server gave a time stamp (tried $closed1 $closed2)|"
    )
    for case in "${failures[@]}"; do
        IFS='|' read -r label cert key case_module urls pin conf cause quote <<<"$case"
        sign "$v: $label" "$cert" "$key" "$case_module" "$urls" "" "$pin" "$conf"
        expect_refused "$v: $label" "osslsigncode: $cause" "$quote"
    done

    # A server that never answers, the run's deadline reached while it is
    # asked: said so, within it, and nothing of the signing runs on.
    started=$SECONDS sign_options=(--deadline 4)
    sign "$v: a silent time-stamping server" "$chain" "$key_uri" "$module" "$closed1 $silent" ""
    sign_options=()
    expect "$v: a silent time-stamping server: ended within the deadline" yes \
        "$( [ $((SECONDS - started)) -lt 15 ] && echo yes || echo "no: $((SECONDS - started)) s")"
    expect_refused "$v: a silent time-stamping server" "osslsigncode, signing with a time stamp of $silent, did not end within 4 s, the deadline of the whole run (--deadline SECONDS gives another); before it, $closed1 failed: "
    expect "$v: a silent time-stamping server: nothing of the signing runs on" "" \
        "$(grep -lF "$(dirname "$signed")" /proc/[0-9]*/cmdline 2>/dev/null)"
done
printf '%s\n' "$osslsigncode" >"$work/bin/real"

# --- A token that works on Windows alone: the fixture's unsigned release,
# its program signed elsewhere (here by osslsigncode with the token, as
# signtool would there) and put back with release.sh --signed; verified
# against the fixture's rebuild. A program changed besides, or with a wrong
# PE checksum, is refused.
windows_only=$work/windows-only
cp -r "$fixture/unsigned" "$windows_only"
unzip -q -o "$windows_only/$windows.zip" "$windows/launcher.exe" -d "$work/to-sign"
if LAUNCHER_SIGN_PASSWORD=$PIN "$osslsigncode" sign -pkcs11module "$module" \
    -certs "$chain" -key "$key_uri" -readpass /dev/stdin -h sha256 -ts "$tsa" \
    -in "$work/to-sign/$windows/launcher.exe" -out "$work/signed-elsewhere.exe" <<<"$PIN" \
    >"$logs/signed-elsewhere.log" 2>&1; then
    cp "$work/signed-elsewhere.exe" "$work/changed-elsewhere.exe"
    printf 'X' | dd of="$work/changed-elsewhere.exe" bs=1 seek=1100 conv=notrunc 2>/dev/null
    (cd "$source" && bash scripts/release.sh --signed "$work/changed-elsewhere.exe" \
        --dist "$windows_only") >"$logs/put-changed.log" 2>&1
    expect "--signed: a program changed besides is refused, status 1" 1 "$?"
    contains "--signed: a program changed besides is refused, saying why" \
        "$(cat "$logs/put-changed.log")" "is not the release's program with a signature added"
    cp "$work/signed-elsewhere.exe" "$work/checksum-elsewhere.exe"
    "$python" "$here/signature_surgery.py" "$source" checksum "$work/checksum-elsewhere.exe"
    (cd "$source" && bash scripts/release.sh --signed "$work/checksum-elsewhere.exe" \
        --dist "$windows_only") >"$logs/put-checksum.log" 2>&1
    expect "--signed: a program whose PE checksum is wrong is refused, status 1" 1 "$?"
    contains "--signed: a program whose PE checksum is wrong is refused, saying why" \
        "$(cat "$logs/put-checksum.log")" "is refused: its PE checksum is 0x"
    (cd "$source" && bash scripts/release.sh --signed "$work/signed-elsewhere.exe" \
        --dist "$windows_only") >"$logs/put-signed.log" 2>&1
    expect "--signed: the program signed elsewhere is put in, status 0" 0 "$?"
    sed 's/^/    /' "$logs/put-signed.log"
    contains "--signed: SHA256SUMS is said to be left unsigned" "$(cat "$logs/put-signed.log")" \
        "SHA256SUMS is left unsigned: its key is where the program was signed."
    expect "--signed: no SHA256SUMS.p7s" "" "$(ls "$windows_only/SHA256SUMS.p7s" 2>/dev/null)"
    contains "--signed: BUILDINFO says signed" "$(cat "$windows_only/BUILDINFO")" "signed: yes"
    expect "--signed: the tar.gz is as it was" \
        "$(sha256sum <"$fixture/unsigned/launcher-1.0.0-linux-x86_64.tar.gz")" \
        "$(sha256sum <"$windows_only/launcher-1.0.0-linux-x86_64.tar.gz")"
    output=$(cd "$source" && bash scripts/verify-release.sh --rebuilt "$fixture/rebuilt" "$windows_only" 2>&1)
    expect "--signed: the release verifies" 0 "$?"
    contains "--signed: the verdict names the token's certificate" "$output" \
        "signed by: SHA-256 $(sed 's/.*=//; s/://g' <<<"$fingerprint" | tr 'A-F' 'a-f'), CN = Studio Name"
else
    fail "the program signed elsewhere" "$(cat "$logs/signed-elsewhere.log")"
fi

# --- LAUNCHER_SIGN_COMMAND: scripts a signing service's tool stands for. The
# one that signs takes the PIN on its standard input and keeps the
# environment it was given.
cat >"$work/bin/sign-with-token" <<EOF
#!/bin/bash
# sign-with-token [--flip] PROGRAM
set -e
flip=false
[ "\$1" != --flip ] || { flip=true; shift; }
tr '\\0' '\\n' </proc/\$\$/environ >>"$logs/command-environment"
if \$flip; then
    # One byte of code changed, then signed.
    byte=\$(od -An -tu1 -j 1100 -N1 "\$1" | tr -d ' ')
    printf "\\\\\$(printf %03o \$((byte ^ 255)))" | dd of="\$1" bs=1 seek=1100 conv=notrunc status=none
fi
"$osslsigncode" sign -pkcs11module "$module" -certs "$chain" -key "$key_uri" \\
    -readpass /dev/stdin -h sha256 -in "\$1" -out "\$1.signed" >/dev/null
mv -f "\$1.signed" "\$1"
EOF
# sign-broken another|checksum|edit-stamp PROGRAM: a service that signs
# wrongly: a signature made for another program put on this one, a PE
# checksum that is not the program's, or a time stamp that does not verify.
cat >"$work/bin/sign-broken" <<EOF
#!/bin/bash
set -e
sign() {
    "$osslsigncode" sign -pkcs11module "$module" -certs "$chain" -key "$key_uri" \\
        -readpass /dev/stdin -h sha256 "\$@" >/dev/null
}
if [ "\$1" = another ]; then
    cp "\$2" "\$2.other"
    printf X | dd of="\$2.other" bs=1 seek=1100 conv=notrunc status=none
    sign -in "\$2.other" -out "\$2.signed"
    "$python" "$here/signature_surgery.py" "$source" move "\$2.signed" "\$2" "\$2.moved"
    mv -f "\$2.moved" "\$2"
elif [ "\$1" = checksum ]; then
    sign -in "\$2" -out "\$2.signed"
    "$python" "$here/signature_surgery.py" "$source" checksum "\$2.signed"
    mv -f "\$2.signed" "\$2"
else
    sign -ts "$tsa" -in "\$2" -out "\$2.signed"
    "$python" "$here/signature_surgery.py" "$source" edit-stamp "\$2.signed"
    mv -f "\$2.signed" "\$2"
fi
rm -f "\$2.other" "\$2.signed"
EOF
cat >"$work/bin/failing signer" <<'EOF'
#!/bin/sh
echo "signing service: the quota of signatures is used up" >&2
exit 3
EOF
chmod +x "$work/bin/sign-with-token" "$work/bin/sign-broken" "$work/bin/failing signer"

# Through CMake: the command with its arguments, a quoted one among them.
if reconfigure configure-command.log \
    -DLAUNCHER_SIGN_COMMAND="\"$work/bin/sign-with-token\" '%1'" &&
    LAUNCHER_SIGN_PASSWORD=$PIN cmake --install "$build" \
        --prefix "$work/command" --strip >"$logs/install-command.log" 2>&1; then
    pass "a signing command: install signs"
    expect_token_signed "a signing command" "$work/command/launcher.exe"
else
    fail "a signing command: install signs" \
        "$(tail -5 "$logs/configure-command.log" "$logs/install-command.log")"
fi
# CASE|COMMAND|CAUSE|THE DOCS' QUOTE OF IT
refused=(
    "a command that changes a byte of code|$work/bin/sign-with-token --flip %1|the signing command $work/bin/sign-with-token changed more than the signature|signing-command-changes-more"
    "a command that signs nothing|true %1|the signing command true exited 0 but signed nothing|signing-command-signs-nothing"
    "a command that puts on another program's signature|$work/bin/sign-broken another %1|the signature made by the signing command $work/bin/sign-broken is not sound: the program was changed after it was signed (the signature's digest is not the program's)|signing-not-sound"
    "a command that leaves a wrong PE checksum|$work/bin/sign-broken checksum %1|the program the signing command $work/bin/sign-broken signed is refused: its PE checksum is 0x|"
    "a command whose time stamp does not verify|$work/bin/sign-broken edit-stamp %1|the signature made by the signing command $work/bin/sign-broken is not sound: its time stamp does not verify|"
    "a command that fails|\"$work/bin/failing signer\" %1|the signing command $work/bin/failing signer failed with status 3: signing service: the quota of signatures is used up|signing-command-fails"
)
for case in "${refused[@]}"; do
    IFS='|' read -r label command cause quote <<<"$case"
    sign "$label" "" "" "" "" "$command"
    expect_refused "$label" "$cause" "$quote"
done

# --- The PIN is nowhere: not in the build and dist folders, the installed
# files, any output, osslsigncode's arguments; not in the environment
# osslsigncode or the signing command started with.
for place in "$source/build" "$build" "$dist" "$home" "$work"/unzipped "$work"/cert-uri "$work"/cpack \
    "$work"/command "$logs"; do
    if grep -rqF -- "$mark" "$place"; then
        fail "the PIN is not in $(basename "$place")" "$(grep -rlF -- "$mark" "$place" | head -5)"
    else
        pass "the PIN is not in $(basename "$place")"
    fi
done
for environment in "$logs/osslsigncode-environment" "$logs/command-environment" "$logs/openssl-environment"; do
    if ! grep -q '^PATH=' "$environment" 2>/dev/null; then
        fail "no PIN in $(basename "$environment")" "it was not recorded"
    elif grep -q -e '^LAUNCHER_SIGN_PASSWORD=' "$environment"; then
        fail "no PIN in $(basename "$environment")" "LAUNCHER_SIGN_PASSWORD is set there"
    else
        pass "no PIN in $(basename "$environment")"
    fi
done
contains "osslsigncode read the PIN from a pipe" "$(cat "$logs/osslsigncode-arguments")" \
    "-readpass /dev/stdin"
contains "openssl read the PIN from a pipe" "$(cat "$logs/openssl-arguments")" "-passin stdin"

finish
