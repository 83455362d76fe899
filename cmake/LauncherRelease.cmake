# The Windows program as it is shipped: stripped reproducibly and, with the
# deployer's code-signing certificate, signed (Authenticode, by osslsigncode).
#
# Both happen where the program is installed, by `cmake --install` and by
# CPack: signing is the last step before shipping and must come after
# stripping, which rewrites the file and would break a signature made
# before it. The program in the build tree stays unsigned: it is the
# reproducible build that anyone can check a published program against.
#
# The key's password is read when the program is installed, from the
# environment variable LAUNCHER_SIGN_PASSWORD or from the file named by
# LAUNCHER_SIGN_PASSWORD_FILE, and piped to osslsigncode: it is never a
# CMake setting, an argument or a file the build writes.
#
# Include this after the rule that installs the launcher program, so that
# its install step runs after that one.

set(LAUNCHER_SIGN_CERT "" CACHE FILEPATH
    "Windows only: code-signing certificate (PEM, with LAUNCHER_SIGN_KEY), or a PKCS#12 file alone; empty for an unsigned program")
set(LAUNCHER_SIGN_KEY "" CACHE FILEPATH
    "Windows only: the private key of LAUNCHER_SIGN_CERT (PEM); empty when LAUNCHER_SIGN_CERT is PKCS#12")
set(LAUNCHER_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "Windows only: a file whose first line is the key's password (else the environment variable LAUNCHER_SIGN_PASSWORD at install time)")
set(LAUNCHER_SIGN_TIMESTAMP_URL "" CACHE STRING
    "Windows only: a time-stamping server (RFC 3161) for the signature; empty for none")

# A password given as a setting would sit in CMakeCache.txt in the clear.
if(DEFINED CACHE{LAUNCHER_SIGN_PASSWORD})
    unset(LAUNCHER_SIGN_PASSWORD CACHE)
    message(FATAL_ERROR
        "LAUNCHER_SIGN_PASSWORD must not be a CMake setting: CMake would store it in "
        "CMakeCache.txt in the clear. It was removed from the cache. Set the environment "
        "variable LAUNCHER_SIGN_PASSWORD when installing or packaging, or name a file that "
        "holds it in LAUNCHER_SIGN_PASSWORD_FILE.")
endif()

set(launcher_sign_settings LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY LAUNCHER_SIGN_PASSWORD_FILE
                           LAUNCHER_SIGN_TIMESTAMP_URL)

if(NOT WIN32)
    foreach(setting IN LISTS launcher_sign_settings)
        if(NOT "${${setting}}" STREQUAL "")
            message(FATAL_ERROR "${setting} signs the Windows program, but this build is for "
                                "${CMAKE_SYSTEM_NAME}: configure with the windows preset")
        endif()
    endforeach()
    return()
endif()

set(LAUNCHER_SIGN OFF)
if(LAUNCHER_SIGN_CERT STREQUAL "")
    foreach(setting IN LISTS launcher_sign_settings)
        if(NOT "${${setting}}" STREQUAL "")
            message(FATAL_ERROR "${setting} is set but LAUNCHER_SIGN_CERT is not: name the "
                                "certificate to sign ${LAUNCHER_PROGRAM_FILE} with")
        endif()
    endforeach()
    message(STATUS "${LAUNCHER_PROGRAM_FILE}: unsigned (set LAUNCHER_SIGN_CERT to sign it)")
else()
    set(LAUNCHER_SIGN ON)
    foreach(setting LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY LAUNCHER_SIGN_PASSWORD_FILE)
        if(NOT "${${setting}}" STREQUAL "" AND NOT EXISTS "${${setting}}")
            message(FATAL_ERROR "${setting}: the file \"${${setting}}\" does not exist")
        endif()
    endforeach()
    if(LAUNCHER_SIGN_KEY STREQUAL "")
        file(READ "${LAUNCHER_SIGN_CERT}" head LIMIT 16)
        if(head MATCHES "^-----BEGIN ")
            message(FATAL_ERROR
                "LAUNCHER_SIGN_CERT \"${LAUNCHER_SIGN_CERT}\" is a PEM file: name its private "
                "key in LAUNCHER_SIGN_KEY, or give a PKCS#12 file (certificate and key) alone")
        endif()
    endif()
    find_program(LAUNCHER_OSSLSIGNCODE osslsigncode
                 DOC "osslsigncode, which signs the Windows program (Debian package osslsigncode)")
    if(NOT LAUNCHER_OSSLSIGNCODE)
        message(FATAL_ERROR "LAUNCHER_SIGN_CERT is set but osslsigncode was not found: install "
                            "Debian's osslsigncode package, or name the program in "
                            "LAUNCHER_OSSLSIGNCODE")
    endif()
    message(STATUS "${LAUNCHER_PROGRAM_FILE}: signed with \"${LAUNCHER_SIGN_CERT}\" "
                   "when installed or packaged")
endif()

set(launcher_release_script "${PROJECT_BINARY_DIR}/launcher_release_install.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/LauncherReleaseInstall.cmake.in"
               "${launcher_release_script}" @ONLY)
install(SCRIPT "${launcher_release_script}")
