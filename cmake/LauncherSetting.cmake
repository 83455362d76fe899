# Builds the download address into a launcher executable, byte for byte.
#
# The address is written out as character codes, so that quotes, backslashes,
# ";" and every other ASCII character reach the program unchanged. A byte
# outside ASCII is refused: the 8-bit hand-off would give it a different
# meaning on each platform.

# The bytes of `text` as a C initializer list ("0x41, 0x42, ") in `out`, and
# those outside ASCII, if any, as a list of hex codes in `outside`.
function(launcher_text_codes out outside text)
    set(raw "${CMAKE_CURRENT_BINARY_DIR}/${out}.raw")
    file(WRITE "${raw}" "${text}")
    file(READ "${raw}" hex HEX)
    file(REMOVE "${raw}")

    string(REGEX MATCHALL ".." bytes "${hex}")
    set(codes "")
    set(high "")
    foreach(byte IN LISTS bytes)
        if(byte MATCHES "^[89a-fA-F]")
            list(APPEND high "${byte}")
        endif()
        string(APPEND codes "0x${byte}, ")
    endforeach()
    set(${out} "${codes}" PARENT_SCOPE)
    set(${outside} "${high}" PARENT_SCOPE)
endfunction()

function(launcher_write_address_source address output)
    launcher_text_codes(codes outside "${address}")
    if(outside)
        list(GET outside 0 byte)
        message(FATAL_ERROR
            "LAUNCHER_DOWNLOAD_ADDRESS holds a byte outside ASCII (0x${byte}): "
            "percent-encode it (for example %C3%A9 for \"e\" with an acute accent), "
            "since the hand-off to the desktop would read it differently on each platform.")
    endif()

    set(LAUNCHER_ADDRESS_CODES "${codes}")
    configure_file("${PROJECT_SOURCE_DIR}/launcher/download_address.cpp.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${output}" @ONLY)
endfunction()

# launcher_add_executable(<target> ADDRESS <address>
#                         [OUTPUT_NAME <name>] [ICON <file.ico>] [ANSI_CODE_PAGE])
# A launcher executable that opens <address>, named <name> (default: the
# target's name). On Windows it is a GUI-subsystem program (no console
# window; redirected standard output and error still work) with a manifest,
# a version resource and, when ICON is given, that icon. ANSI_CODE_PAGE
# (tests only) leaves the UTF-8 code page out of the manifest.
function(launcher_add_executable target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ANSI_CODE_PAGE" "ADDRESS;OUTPUT_NAME;ICON" "")
    set(source "${target}_download_address.cpp")
    launcher_write_address_source("${arg_ADDRESS}" "${source}")
    add_executable(${target} "${PROJECT_SOURCE_DIR}/launcher/main.cpp"
                             "${CMAKE_CURRENT_BINARY_DIR}/${source}")
    target_link_libraries(${target} PRIVATE launcher_app)

    set(output_name "${target}")
    if(arg_OUTPUT_NAME)
        if(NOT arg_OUTPUT_NAME MATCHES "^[A-Za-z0-9 ._()+-]+$")
            message(FATAL_ERROR "A launcher's output name may hold letters, digits, spaces and "
                                "._()+- only, got \"${arg_OUTPUT_NAME}\"")
        endif()
        set(output_name "${arg_OUTPUT_NAME}")
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${output_name}")
    endif()
    if(WIN32)
        set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
        set(code_page "")
        if(arg_ANSI_CODE_PAGE)
            set(code_page ANSI_CODE_PAGE)
        endif()
        launcher_add_windows_resources(${target} "${output_name}" "${arg_ICON}" ${code_page})
    endif()
    launcher_lean_compile(${target})
    launcher_lean_link(${target})
    launcher_link_whole_program(${target})
    # What was linked in and why, beside the program (the tests read it).
    target_link_options(${target} PRIVATE "LINKER:-Map,$<TARGET_FILE:${target}>.map")
endfunction()

# launcher_warn_on_plain_http(<address>): a warning when <address> is a plain
# http: address on a host other than this machine's loopback. Chromium-based
# browsers hold such a download back, so the player must confirm it twice;
# the program is still built, since the deployer may mean it (a plain
# WARNING: -Werror=dev, which turns developer warnings into errors, leaves it).
function(launcher_warn_on_plain_http address)
    # Browsers read "\" as "/" and any number of slashes after "http:".
    string(TOLOWER "${address}" lowered)
    if(NOT lowered MATCHES "^http:[/\\]*([^/\\?#]*)")
        return()
    endif()
    string(REGEX REPLACE "^.*@" "" host "${CMAKE_MATCH_1}")
    string(REGEX REPLACE ":[0-9]*$" "" host "${host}")
    if(host MATCHES "^(.+\\.)?localhost\\.?$" OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$"
       OR host STREQUAL "[::1]")
        return()
    endif()
    message(WARNING
        "LAUNCHER_DOWNLOAD_ADDRESS \"${address}\" is plain http: on ${host}. "
        "Chromium-based browsers (Chrome, Edge and most others) block such a download as "
        "\"Insecure download blocked\" until the player chooses Keep, then "
        "\"Download insecure file\". An https: address on a server with a valid certificate "
        "avoids it.")
endfunction()
