# The Windows resources of a launcher executable: an application manifest
# (runs as invoker, supported OS entries, UTF-8 code page, DPI awareness,
# Common Controls 6), a version resource and, when given, an icon. Filled at
# configure time from the CMake settings (product name and
# version in CMakeLists.txt, the others below) and
# compiled by windres.

set(LAUNCHER_FILE_DESCRIPTION "${PROJECT_DESCRIPTION}"
    CACHE STRING "File description in the version resource (printable ASCII)")
set(LAUNCHER_COMPANY_NAME ""
    CACHE STRING "Company name in the version resource; empty leaves it out (printable ASCII)")

# Fails configure unless `value` is printable ASCII: the resource compiler
# would otherwise read it in whatever code page it assumes.
function(launcher_check_resource_text name value)
    if(NOT value MATCHES "^[ -~]*$")
        message(FATAL_ERROR "${name} must be printable ASCII, got \"${value}\"")
    endif()
endfunction()

# A text as a string literal for windres: backslashes doubled, quotes doubled.
function(launcher_rc_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# With ANSI_CODE_PAGE, the manifest leaves out the UTF-8 code page, so that
# the process keeps the system's ANSI code page as Windows before 10 1903
# does (for tests only).
function(launcher_add_windows_resources target output_name icon)
    cmake_parse_arguments(PARSE_ARGV 3 arg "ANSI_CODE_PAGE" "" "")
    launcher_check_resource_text(LAUNCHER_PRODUCT_NAME "${LAUNCHER_PRODUCT_NAME}")
    launcher_check_resource_text(LAUNCHER_FILE_DESCRIPTION "${LAUNCHER_FILE_DESCRIPTION}")
    launcher_check_resource_text(LAUNCHER_COMPANY_NAME "${LAUNCHER_COMPANY_NAME}")
    launcher_check_resource_text("the output name" "${output_name}")

    string(REPLACE "." ";" parts "${LAUNCHER_VERSION}")
    list(LENGTH parts count)
    while(count LESS 4)
        list(APPEND parts 0)
        math(EXPR count "${count} + 1")
    endwhile()
    foreach(part IN LISTS parts)
        if(part GREATER 65535)
            message(FATAL_ERROR "LAUNCHER_VERSION parts must be at most 65535: ${LAUNCHER_VERSION}")
        endif()
    endforeach()
    list(JOIN parts "," LAUNCHER_RC_VERSION_COMMAS)
    list(JOIN parts "." LAUNCHER_RC_VERSION_DOTS)

    if(arg_ANSI_CODE_PAGE)
        set(LAUNCHER_MANIFEST_CODE_PAGE "")
    else()
        set(LAUNCHER_MANIFEST_CODE_PAGE "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
    endif()

    # The manifest's assembly name allows no spaces.
    string(REGEX REPLACE "[^A-Za-z0-9._-]" "." LAUNCHER_MANIFEST_NAME "${output_name}")

    launcher_rc_string(LAUNCHER_RC_PRODUCT_NAME "${LAUNCHER_PRODUCT_NAME}")
    launcher_rc_string(LAUNCHER_RC_DESCRIPTION "${LAUNCHER_FILE_DESCRIPTION}")
    launcher_rc_string(LAUNCHER_RC_VERSION "${LAUNCHER_VERSION}")
    launcher_rc_string(LAUNCHER_RC_INTERNAL_NAME "${output_name}")
    launcher_rc_string(LAUNCHER_RC_ORIGINAL_FILENAME "${output_name}.exe")
    if(LAUNCHER_COMPANY_NAME STREQUAL "")
        set(LAUNCHER_RC_COMPANY_LINE "")
    else()
        launcher_rc_string(company "${LAUNCHER_COMPANY_NAME}")
        set(LAUNCHER_RC_COMPANY_LINE "VALUE \"CompanyName\", ${company}")
    endif()

    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
    set(manifest "${dir}/${output_name}.exe.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/launcher/launcher.manifest.in" "${manifest}.full" @ONLY)
    # Shipped without its comments and indentation, which Windows never
    # reads: a kilobyte of the program.
    file(READ "${manifest}.full" manifest_text)
    string(REGEX REPLACE "<!--[^>]*-->" "" manifest_text "${manifest_text}")
    string(REGEX REPLACE "\n[ ]*" "" manifest_text "${manifest_text}")
    file(CONFIGURE OUTPUT "${manifest}" CONTENT "${manifest_text}\n" @ONLY)
    launcher_rc_string(LAUNCHER_RC_MANIFEST "${manifest}")

    if(icon STREQUAL "")
        set(LAUNCHER_RC_ICON_LINE "")
    else()
        get_filename_component(icon "${icon}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
        if(NOT EXISTS "${icon}")
            message(FATAL_ERROR "The icon \"${icon}\" does not exist")
        endif()
        launcher_rc_string(icon_literal "${icon}")
        # The first icon group is the one Explorer shows for the program.
        set(LAUNCHER_RC_ICON_LINE "1 ICON ${icon_literal}")
    endif()

    set(rc "${dir}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/launcher/launcher.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set(depends "${manifest}")
    if(NOT icon STREQUAL "")
        list(APPEND depends "${icon}")
    endif()
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
