#!/bin/bash
# Builds the launcher programs the browser journey runs, natively and for
# Windows (mingw-w64), the two at once, each with the tests off and only the
# launcher target:
#   PROGRAMS/native-web/launcher, PROGRAMS/windows-web/launcher.exe
#       open http://127.0.0.1:PORT/tarvo2_beta.zip;
#   PROGRAMS/native-page/launcher, PROGRAMS/windows-page/launcher.exe
#       open the relative address "journey.html#sec" (a page beside them).
#
#   build_launchers.sh SOURCE_DIR BUILD_DIR PORT
# The programs land in BUILD_DIR/programs; build logs in BUILD_DIR/*.log.
set -u
source_dir=$(realpath "$1")
build_dir=$(realpath -m "$2")
port=$3
programs=$build_dir/programs
mkdir -p "$programs"

web_address="http://127.0.0.1:$port/tarvo2_beta.zip"
page_address="journey.html#sec"

# build_pair PLATFORM PROGRAM_FILE [CMAKE_ARGS...]: one build directory, two
# addresses; the second configure rebuilds only the address and the link.
build_pair() {
    local platform=$1 program=$2
    shift 2
    local dir=$build_dir/$platform log=$build_dir/$platform.log address variant
    : >"$log"
    for variant in web page; do
        [ $variant = web ] && address=$web_address || address=$page_address
        if ! cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCHMARKS=OFF \
            -DLAUNCHER_OUTPUT_NAME=launcher -DLAUNCHER_DOWNLOAD_ADDRESS="$address" "$@" \
            >>"$log" 2>&1 ||
            ! cmake --build "$dir" --target launcher >>"$log" 2>&1; then
            echo "could not build the $platform launcher for \"$address\" (log: $log):" >&2
            tail -20 "$log" >&2
            return 1
        fi
        mkdir -p "$programs/$platform-$variant"
        cp "$dir/launcher/$program" "$programs/$platform-$variant/$program"
    done
}

build_pair native launcher &
native=$!
build_pair windows launcher.exe -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" &
windows=$!
status=0
wait $native || status=1
wait $windows || status=1
exit $status
