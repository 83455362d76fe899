# Sourced by the release tests: a time-stamping authority (RFC 3161) on
# loopback, `openssl ts -reply` behind tests/release/timestamp_server.py,
# with a throwaway TSA certificate (extendedKeyUsage critical timeStamping)
# under a CA of its own.
#
# start_tsa DIR: makes the TSA's CA and certificate in DIR and starts the
# server; sets tsa_url, tsa_ca (the CA's certificate) and tsa_pid (stop it
# when done). Its status is 1, with the reason on standard error, when the
# server does not listen within 10 s.
start_tsa() {
    local dir=$1 here python=/usr/bin/python3
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    [ -x "$python" ] || python=python3
    mkdir -p "$dir"
    {
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Launcher Test TSA CA" \
            -keyout "$dir/tsa-ca.key" -out "$dir/tsa-ca.pem" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
            openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/tsa.key" -subj "/CN=Launcher Test TSA" \
                -out "$dir/tsa.csr" &&
            printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
                "extendedKeyUsage=critical,timeStamping" >"$dir/tsa.ext" &&
            openssl x509 -req -in "$dir/tsa.csr" -CA "$dir/tsa-ca.pem" -CAkey "$dir/tsa-ca.key" \
                -CAcreateserial -days 2 -sha256 -extfile "$dir/tsa.ext" -out "$dir/tsa.pem"
    } >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
    cat >"$dir/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $dir/tsa.serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
    echo 01 >"$dir/tsa.serial"
    "$python" "$here/timestamp_server.py" "$dir/tsa.port" "$dir/tsa.cnf" "$dir/tsa.pem" \
        "$dir/tsa.key" "$dir/tsa-ca.pem" 2>"$dir/server.log" &
    tsa_pid=$!
    tsa_ca=$dir/tsa-ca.pem
    local tries
    for tries in $(seq 100); do
        [ -s "$dir/tsa.port" ] && break
        sleep 0.1
    done
    if [ ! -s "$dir/tsa.port" ]; then
        cat "$dir/server.log" >&2
        return 1
    fi
    tsa_url="http://127.0.0.1:$(cat "$dir/tsa.port")/"
}
