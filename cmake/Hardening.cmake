# Sanitized builds and fuzzers (the "sanitize" preset uses both, with clang).
#
# LAUNCHER_SANITIZERS builds every target, libraries, tests and test tools,
# with the given sanitizers; a finding ends the process (no recovery).
# LAUNCHER_BUILD_FUZZERS adds libFuzzer's coverage feedback to every target
# and builds the fuzz targets in fuzz/.

set(LAUNCHER_SANITIZERS "" CACHE STRING
    "Sanitizers to build everything with, comma-separated (for example address,undefined)")
option(LAUNCHER_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

if(LAUNCHER_SANITIZERS)
    add_compile_options(-fsanitize=${LAUNCHER_SANITIZERS} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${LAUNCHER_SANITIZERS})
endif()

if(LAUNCHER_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR
            "LAUNCHER_BUILD_FUZZERS needs clang for libFuzzer, not ${CMAKE_CXX_COMPILER_ID}: "
            "configure with -DCMAKE_CXX_COMPILER=clang++ (or use the \"sanitize\" preset).")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
