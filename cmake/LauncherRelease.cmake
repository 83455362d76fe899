# The Windows program as it is shipped: stripped reproducibly and, with the
# deployer's code-signing certificate, signed (Authenticode, by osslsigncode).
#
# Both happen where the program is installed, by `cmake --install` and by
# CPack: signing is the last step before shipping and must come after
# stripping, which rewrites the file and would break a signature made
# before it. The program in the build tree stays unsigned: it is the
# reproducible build that anyone can check a published program against.
#
# The key may be a file or on a token (a pkcs11: URI and the token's
# module); or LAUNCHER_SIGN_COMMAND signs, for a service with its own tool.
# The release tools (release/, `main.py sign`) sign and prove the signed
# program.
#
# The key's password or the token's PIN is read when the program is
# installed, from the environment variable LAUNCHER_SIGN_PASSWORD or from
# the file named by LAUNCHER_SIGN_PASSWORD_FILE, and piped to osslsigncode
# (or the command): it is never a CMake setting, an argument or a file the
# build writes.
#
# Include this after the rule that installs the launcher program, so that
# its install step runs after that one.

# Strings, not file paths: CMake would take a pkcs11: URI for a relative
# path, split it at its ";" and make each half absolute.
set(LAUNCHER_SIGN_CERT "" CACHE STRING
    "Windows only: code-signing certificate (PEM, with its chain), a PKCS#12 file alone, or a pkcs11: URI of the certificate on a token; empty for an unsigned program")
set(LAUNCHER_SIGN_KEY "" CACHE STRING
    "Windows only: the private key of LAUNCHER_SIGN_CERT (PEM), or a pkcs11: URI of a key on a token; empty when LAUNCHER_SIGN_CERT is PKCS#12")
set(LAUNCHER_SIGN_PKCS11_MODULE "" CACHE FILEPATH
    "Windows only: the PKCS#11 module of the token that holds LAUNCHER_SIGN_KEY")
set(LAUNCHER_SIGN_CHAIN "" CACHE FILEPATH
    "Windows only: certificates (PEM) added to the signature, such as the chain of a certificate taken from a token")
set(LAUNCHER_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "Windows only: a file whose first line is the key's password or the token's PIN (else the environment variable LAUNCHER_SIGN_PASSWORD at install time)")
set(LAUNCHER_SIGN_TIMESTAMP_URL "" CACHE STRING
    "Windows only: time-stamping servers (RFC 3161), separated by spaces, tried in order; empty for none")
set(LAUNCHER_SIGN_COMMAND "" CACHE STRING
    "Windows only: a program and its arguments that sign the program in place, %1 standing for it, instead of osslsigncode's own signing")

# A password given as a setting would sit in CMakeCache.txt in the clear.
if(DEFINED CACHE{LAUNCHER_SIGN_PASSWORD})
    unset(LAUNCHER_SIGN_PASSWORD CACHE)
    message(FATAL_ERROR
        "LAUNCHER_SIGN_PASSWORD must not be a CMake setting: CMake would store it in "
        "CMakeCache.txt in the clear. It was removed from the cache. Set the environment "
        "variable LAUNCHER_SIGN_PASSWORD when installing or packaging, or name a file that "
        "holds it in LAUNCHER_SIGN_PASSWORD_FILE.")
endif()

set(launcher_sign_settings LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY LAUNCHER_SIGN_PKCS11_MODULE
                           LAUNCHER_SIGN_CHAIN LAUNCHER_SIGN_PASSWORD_FILE
                           LAUNCHER_SIGN_TIMESTAMP_URL LAUNCHER_SIGN_COMMAND)

if(NOT WIN32)
    foreach(setting IN LISTS launcher_sign_settings)
        if(NOT "${${setting}}" STREQUAL "")
            message(FATAL_ERROR "${setting} signs the Windows program, but this build is for "
                                "${CMAKE_SYSTEM_NAME}: configure with the windows preset")
        endif()
    endforeach()
    return()
endif()

# launcher_sign_is_uri(VALUE RESULT): whether VALUE names an object on a
# token rather than a file.
function(launcher_sign_is_uri value result)
    if(value MATCHES "^pkcs11:")
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# A file named relative to where cmake ran, as CMake makes FILEPATH settings.
foreach(setting LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY)
    launcher_sign_is_uri("${${setting}}" uri)
    if(NOT uri AND NOT "${${setting}}" STREQUAL "" AND NOT IS_ABSOLUTE "${${setting}}")
        if(DEFINED ENV{PWD})
            set(base "$ENV{PWD}")
        else()
            set(base "${PROJECT_BINARY_DIR}")
        endif()
        cmake_path(ABSOLUTE_PATH ${setting} BASE_DIRECTORY "${base}" NORMALIZE)
        set_property(CACHE ${setting} PROPERTY VALUE "${${setting}}")
    endif()
endforeach()

set(LAUNCHER_SIGN OFF)
launcher_sign_is_uri("${LAUNCHER_SIGN_CERT}" cert_is_uri)
launcher_sign_is_uri("${LAUNCHER_SIGN_KEY}" key_is_uri)
if(NOT LAUNCHER_SIGN_COMMAND STREQUAL "")
    foreach(setting LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY LAUNCHER_SIGN_PKCS11_MODULE
                    LAUNCHER_SIGN_CHAIN LAUNCHER_SIGN_TIMESTAMP_URL)
        if(NOT "${${setting}}" STREQUAL "")
            message(FATAL_ERROR
                "${setting} is set with LAUNCHER_SIGN_COMMAND, which signs (and time-stamps) on "
                "its own: give one or the other")
        endif()
    endforeach()
    if(NOT LAUNCHER_SIGN_COMMAND MATCHES "%1")
        message(FATAL_ERROR
            "LAUNCHER_SIGN_COMMAND names no program to sign: put %1 where the command takes "
            "the file it signs in place (\"${LAUNCHER_SIGN_COMMAND}\")")
    endif()
    set(LAUNCHER_SIGN ON)
elseif(LAUNCHER_SIGN_CERT STREQUAL "")
    foreach(setting IN LISTS launcher_sign_settings)
        if(NOT "${${setting}}" STREQUAL "")
            message(FATAL_ERROR "${setting} is set but LAUNCHER_SIGN_CERT is not: name the "
                                "certificate to sign ${LAUNCHER_PROGRAM_FILE} with")
        endif()
    endforeach()
else()
    set(LAUNCHER_SIGN ON)
    foreach(setting LAUNCHER_SIGN_CERT LAUNCHER_SIGN_KEY LAUNCHER_SIGN_CHAIN
                    LAUNCHER_SIGN_PASSWORD_FILE)
        launcher_sign_is_uri("${${setting}}" uri)
        if(NOT uri AND NOT "${${setting}}" STREQUAL "" AND NOT EXISTS "${${setting}}")
            message(FATAL_ERROR "${setting}: the file \"${${setting}}\" does not exist")
        endif()
    endforeach()
    if(cert_is_uri AND NOT key_is_uri)
        message(FATAL_ERROR
            "LAUNCHER_SIGN_CERT is a pkcs11: URI, so the key is on the token too: name it in "
            "LAUNCHER_SIGN_KEY with its pkcs11: URI")
    endif()
    if(key_is_uri AND LAUNCHER_SIGN_PKCS11_MODULE STREQUAL "")
        message(FATAL_ERROR
            "LAUNCHER_SIGN_KEY is a pkcs11: URI: name the token's PKCS#11 module in "
            "LAUNCHER_SIGN_PKCS11_MODULE")
    endif()
    if(NOT key_is_uri AND NOT LAUNCHER_SIGN_PKCS11_MODULE STREQUAL "")
        message(FATAL_ERROR
            "LAUNCHER_SIGN_PKCS11_MODULE is set but LAUNCHER_SIGN_KEY is not a pkcs11: URI: "
            "name the key on the token")
    endif()
    if(LAUNCHER_SIGN_PKCS11_MODULE MATCHES "/" AND NOT EXISTS "${LAUNCHER_SIGN_PKCS11_MODULE}")
        message(FATAL_ERROR "LAUNCHER_SIGN_PKCS11_MODULE: the file "
                            "\"${LAUNCHER_SIGN_PKCS11_MODULE}\" does not exist")
    endif()
    if(LAUNCHER_SIGN_KEY STREQUAL "")
        file(READ "${LAUNCHER_SIGN_CERT}" head LIMIT 16)
        if(head MATCHES "^-----BEGIN ")
            message(FATAL_ERROR
                "LAUNCHER_SIGN_CERT \"${LAUNCHER_SIGN_CERT}\" is a PEM file: name its private "
                "key in LAUNCHER_SIGN_KEY, or give a PKCS#12 file (certificate and key) alone")
        endif()
    endif()
endif()
if(LAUNCHER_SIGN)
    if(LAUNCHER_SIGN_COMMAND STREQUAL "")
        find_program(LAUNCHER_OSSLSIGNCODE osslsigncode
                     DOC "osslsigncode, which signs the Windows program (Debian package osslsigncode)")
        if(NOT LAUNCHER_OSSLSIGNCODE)
            message(FATAL_ERROR "signing is set but osslsigncode was not found: install Debian's "
                                "osslsigncode package, or name the program in LAUNCHER_OSSLSIGNCODE")
        endif()
    endif()
    # The system's Python first: it has the distribution's asn1crypto and
    # cryptography, which a Python of one's own on PATH may lack.
    find_program(LAUNCHER_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(LAUNCHER_PYTHON python3
                 DOC "the Python 3 that runs the release tools, which sign the program")
    execute_process(COMMAND "${LAUNCHER_PYTHON}" -I -c "import asn1crypto, cryptography"
                    RESULT_VARIABLE python_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT LAUNCHER_PYTHON OR NOT python_status EQUAL 0)
        message(FATAL_ERROR "signing is set, and the release tools that sign need Python 3 with "
                            "asn1crypto and cryptography: install Debian's python3-asn1crypto and "
                            "python3-cryptography packages, or name a Python that has them in "
                            "LAUNCHER_PYTHON (now \"${LAUNCHER_PYTHON}\")")
    endif()
    if(NOT LAUNCHER_SIGN_COMMAND STREQUAL "")
        message(STATUS "${LAUNCHER_PROGRAM_FILE}: signed by LAUNCHER_SIGN_COMMAND "
                       "when installed or packaged")
    else()
        message(STATUS "${LAUNCHER_PROGRAM_FILE}: signed with \"${LAUNCHER_SIGN_CERT}\" "
                       "when installed or packaged")
    endif()
else()
    message(STATUS "${LAUNCHER_PROGRAM_FILE}: unsigned (set LAUNCHER_SIGN_CERT or "
                   "LAUNCHER_SIGN_COMMAND to sign it)")
endif()

set(launcher_release_script "${PROJECT_BINARY_DIR}/launcher_release_install.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/LauncherReleaseInstall.cmake.in"
               "${launcher_release_script}" @ONLY)
install(SCRIPT "${launcher_release_script}")
