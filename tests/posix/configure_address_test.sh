#!/bin/bash
# What configure says about the download address: a plain http: address on a
# host other than loopback is warned about (Chromium-based browsers block the
# download), and a byte outside ASCII stops it with a request to
# percent-encode.
set -u
source_dir=$1 cmake=$2
. "$source_dir/tests/support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The warning alone, in script mode: no project to configure.
cat >"$work/warn.cmake" <<SCRIPT
include("$source_dir/cmake/LauncherSetting.cmake")
launcher_warn_on_plain_http("\${ADDRESS}")
SCRIPT
# CMake wraps its messages: compared with their spaces and line ends squeezed.
warning_for() { "$cmake" -DADDRESS="$1" -P "$work/warn.cmake" 2>&1 | tr -s ' \n' ' '; }
contains_each "the warning" "$(warning_for http://downloads.example.com/tarvo2_beta.zip)" '|' \
    "Chromium-based browsers|\"Insecure download blocked\"|Keep, then \"Download insecure file\"|An https: address on a server with a valid certificate avoids it."
# address | the host warned about (empty: no warning)
while IFS='|' read -r address host; do
    if [ -z "$host" ]; then
        expect "no warning for $address" "" "$(warning_for "$address")"
    else
        contains "warns for $address" "$(warning_for "$address")" "is plain http: on $host."
    fi
done <<'TABLE'
http://downloads.example.com/tarvo2_beta.zip|downloads.example.com
HTTP://Downloads.Example.COM:8080/a.zip|downloads.example.com
http:\\cdn.example.org\a.zip|cdn.example.org
http://localhost@cdn.example.org/a.zip|cdn.example.org
http://localhost.example.org/a.zip|localhost.example.org
http://127.0.0.1.example.org/a.zip|127.0.0.1.example.org
http://[::2]/a.zip|[::2]
https://cdn.example.org/a.zip|
HTTPS://cdn.example.org/a.zip|
http://localhost:8123/a.zip|
HTTP://LOCALHOST/a.zip|
http://beta.localhost/a.zip|
http://127.0.0.1:8123/a.zip|
http://127.1.2.3/a.zip|
http://[::1]:8123/a.zip|
http://player@localhost/a.zip|
file:///srv/tarvo2_beta.zip|
docs/read me.txt#top|
http.example.org/a.zip|
TABLE

# A whole configure: the warning is given for the project's setting, and a
# byte outside ASCII stops it.
if output=$("$cmake" -S "$source_dir" -B "$work/build" -G Ninja -DLAUNCHER_BUILD_TESTS=OFF \
    "-DLAUNCHER_DOWNLOAD_ADDRESS=http://example.com/caf$(printf '\xc3\xa9').zip" 2>&1); then
    fail "configure refuses a non-ASCII address" "it succeeded: $output"
else
    pass "configure refuses a non-ASCII address"
fi
contains "the refusal asks for percent-encoding" "$output" "percent-encode"
contains "configure warns about the plain http: address" "$(tr -s ' \n' ' ' <<<"$output")" \
    "is plain http: on example.com."
checks_done
