# What a deployer ships: the launcher program and a short text that says
# what it opens. `cmake --install` puts them in place; CPack makes a ZIP of
# them (the program stripped); scripts/release.sh makes the archives that are
# published, reproducibly.

if(WIN32)
    set(LAUNCHER_INSTALL_PROGRAM_DIR ".")
    set(LAUNCHER_INSTALL_TEXT_DIR ".")
    set(LAUNCHER_README_NEWLINES CRLF)
    set(LAUNCHER_PROGRAM_FILE "${LAUNCHER_OUTPUT_NAME}.exe")
    set(LAUNCHER_PACKAGE_SYSTEM "win64")
    # How README.txt tells a player to start the program on this platform,
    # a line each.
    set(launcher_readme_start "Double-click it: the browser opens the address and the program closes at"
                              "once.")
else()
    include(GNUInstallDirs)
    set(LAUNCHER_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_BINDIR}")
    set(LAUNCHER_INSTALL_TEXT_DIR "${CMAKE_INSTALL_DOCDIR}")
    set(LAUNCHER_README_NEWLINES LF)
    set(LAUNCHER_PROGRAM_FILE "${LAUNCHER_OUTPUT_NAME}")
    set(launcher_readme_start
        "Start it from a terminal, as \"./${LAUNCHER_PROGRAM_FILE}\" in the folder that holds it, or"
        "from a file manager that runs programs: the browser opens the address and"
        "the program closes at once.")
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" LAUNCHER_PACKAGE_SYSTEM)
endif()
set(LAUNCHER_PRODUCT_TITLE "${LAUNCHER_PRODUCT_NAME} ${LAUNCHER_VERSION}")
set(LAUNCHER_PACKAGE_NAME "${LAUNCHER_OUTPUT_NAME}-${LAUNCHER_VERSION}-${LAUNCHER_PACKAGE_SYSTEM}")

install(TARGETS launcher RUNTIME DESTINATION "${LAUNCHER_INSTALL_PROGRAM_DIR}")

# configure_file gives the platform's line ends to the template's lines, not
# to those inside a value.
if(LAUNCHER_README_NEWLINES STREQUAL CRLF)
    list(JOIN launcher_readme_start "\r\n" LAUNCHER_README_START)
else()
    list(JOIN launcher_readme_start "\n" LAUNCHER_README_START)
endif()
configure_file("${PROJECT_SOURCE_DIR}/launcher/README.txt.in"
               "${PROJECT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE ${LAUNCHER_README_NEWLINES})
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION "${LAUNCHER_INSTALL_TEXT_DIR}")

# The programs and files that shape the program's bytes, one a line (a name
# without a directory is found on PATH), for the record scripts/release.sh
# keeps of each release built on the host: it asks the compiler for the rest.
set(launcher_toolchain_files "${CMAKE_CXX_COMPILER}" "${CMAKE_AR}" "${CMAKE_STRIP}"
                             "${CMAKE_ROOT}/Modules/CMakeCXXInformation.cmake")
if(CMAKE_RC_COMPILER)
    list(APPEND launcher_toolchain_files "${CMAKE_RC_COMPILER}")
endif()
list(JOIN launcher_toolchain_files "\n" launcher_toolchain_files)
file(WRITE "${PROJECT_BINARY_DIR}/toolchain-files" "${launcher_toolchain_files}\n")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "${LAUNCHER_OUTPUT_NAME}")
set(CPACK_PACKAGE_VERSION "${LAUNCHER_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${LAUNCHER_PACKAGE_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME "${LAUNCHER_PACKAGE_SYSTEM}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
include(CPack)
