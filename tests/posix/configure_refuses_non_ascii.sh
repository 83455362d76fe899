#!/bin/bash
# A download address with a byte outside ASCII must stop the configure step
# with a message that asks for percent-encoding.
set -u
source_dir=$1 cmake=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
output=$("$cmake" -S "$source_dir" -B "$build" -G Ninja -DLAUNCHER_BUILD_TESTS=OFF \
    "-DLAUNCHER_DOWNLOAD_ADDRESS=http://example.com/caf$(printf '\xc3\xa9').zip" 2>&1)
status=$?
if [ $status -eq 0 ]; then
    echo "configure accepted a non-ASCII address"; exit 1
fi
if ! grep -q "percent-encode" <<<"$output"; then
    echo "configure failed without asking for percent-encoding:"; echo "$output"; exit 1
fi
echo "refused as expected"
