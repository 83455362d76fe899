#!/bin/bash
# Builds the launcher programs the browser journey runs, natively and for
# Windows (mingw-w64), the two at once, each with the tests off and only the
# launcher target:
#   PROGRAMS/native-web/launcher, PROGRAMS/windows-web/launcher.exe
#       open http://127.0.0.1:PORT/tarvo2_beta.zip;
#   PROGRAMS/native-page/launcher, PROGRAMS/windows-page/launcher.exe
#       open the relative address "journey.html#sec" (a page beside them);
#   PROGRAMS/native-https/launcher, PROGRAMS/windows-https/launcher.exe
#       open https://SITE/tarvo2_beta.zip;
#   PROGRAMS/native-http/launcher
#       opens http://SITE/tarvo2_beta.zip.
#
#   build_launchers.sh SOURCE_DIR BUILD_DIR PORT SITE
# The programs land in BUILD_DIR/programs; build logs in BUILD_DIR/*.log.
set -u
source_dir=$(realpath "$1")
build_dir=$(realpath -m "$2")
port=$3 site=$4
programs=$build_dir/programs
mkdir -p "$programs"

declare -A addresses=(
    [web]="http://127.0.0.1:$port/tarvo2_beta.zip"
    [page]="journey.html#sec"
    [https]="https://$site/tarvo2_beta.zip"
    [http]="http://$site/tarvo2_beta.zip"
)

# build_variants PLATFORM PROGRAM_FILE VARIANTS [CMAKE_ARGS...]: one build
# directory, an address for each of VARIANTS (space-separated); each
# configure after the first rebuilds only the address and the link.
build_variants() {
    local platform=$1 program=$2 variants=$3
    shift 3
    local dir=$build_dir/$platform log=$build_dir/$platform.log address variant
    : >"$log"
    for variant in $variants; do
        address=${addresses[$variant]}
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

build_variants native launcher "web page https http" &
native=$!
# Over plain http the journey runs the native program alone.
build_variants windows launcher.exe "web page https" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" &
windows=$!
status=0
wait $native || status=1
wait $windows || status=1
exit $status
