#!/bin/bash
# What the release tests share, made once per run, so that each distinct
# thing is built once:
#   FIXTURE/source      a checkout of the tree under test (its uncommitted
#                       changes committed there)
#   FIXTURE/secrets     a throwaway code-signing certificate (signer.pem),
#                       its key under a password (signer.key, password)
#   FIXTURE/sources     this machine's Debian sources for the project's
#                       suite, as the release tools take them (--sources)
#   FIXTURE/unsigned    scripts/release.sh of it, in a Debian root
#   FIXTURE/signed      the same settings, signed with the certificate
#   FIXTURE/rebuilt     verify-release.sh --keep of the signed release: the
#                       one rebuild the tests compare against (--rebuilt),
#                       made in a network namespace of its own, so that it
#                       shows that a check whose root is cached downloads
#                       nothing; its verdict in FIXTURE/rebuilt.log, its
#                       status in FIXTURE/rebuilt.status
# Every release names the same icon, so that one rebuild serves all of
# them. Each step's log is in FIXTURE/logs; a step that fails leaves its
# output missing, which the tests that need it report.
#
#   fixture.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath -m "$1")
source_dir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tree_under_test.sh"
mkdir -p "$fixture/logs" "$fixture/secrets"
logs=$fixture/logs

step() { # NAME: says how long the step took
    echo "fixture: $1 ($(($(date +%s) - step_start)) s)"
    step_start=$(date +%s)
}
step_start=$(date +%s)

checkout_tree_under_test "$source_dir" "$fixture/source" >"$logs/clone.log" 2>&1 ||
    { echo "fixture: the source cannot be cloned: $(cat "$logs/clone.log")"; exit 1; }
secrets=$fixture/secrets
password="fixture $(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$secrets/password"
PASSWORD=$password openssl req -x509 -newkey rsa:2048 -sha256 -days 2 \
    -subj "/CN=Launcher Release Test" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$secrets/signer.key" -out "$secrets/signer.pem" \
    -passout env:PASSWORD >"$logs/openssl.log" 2>&1 || echo "fixture: openssl made no certificate"

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -I -c 'import sys; sys.path.insert(0, sys.argv[1])
from release import root
print(root.sources_text(root.host_sources() or []), end="")' "$fixture/source" >"$fixture/sources"

icon=-DLAUNCHER_ICON=launcher/icon/launcher.ico
(cd "$fixture/source" && bash scripts/release.sh --dist "$fixture/unsigned" "$icon") \
    >"$logs/unsigned.log" 2>&1 || { echo "fixture: the unsigned release failed:"; tail -5 "$logs/unsigned.log"; }
step "the unsigned release, its root made"
(cd "$fixture/source" && LAUNCHER_SIGN_PASSWORD=$password bash scripts/release.sh \
    --dist "$fixture/signed" "$icon" -DLAUNCHER_SIGN_CERT="$secrets/signer.pem" \
    -DLAUNCHER_SIGN_KEY="$secrets/signer.key") >"$logs/signed.log" 2>&1 ||
    { echo "fixture: the signed release failed:"; tail -5 "$logs/signed.log"; }
step "the signed release"
offline=(unshare --net)
[ "$(id -u)" -eq 0 ] || offline=(unshare --map-root-user --net)
(cd "$fixture/source" && "${offline[@]}" bash scripts/verify-release.sh --keep "$fixture/rebuilt" \
    "$fixture/signed") >"$fixture/rebuilt.log" 2>&1
echo $? >"$fixture/rebuilt.status"
step "the rebuild of the signed release, end to end"
