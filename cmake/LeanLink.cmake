# Keeps the launcher small and quick to start: unused functions and data
# dropped, symbols stripped, and the C and C++ runtimes linked in so that the
# process starts without loading and relocating shared libraries.
#
# Every flag is tried on the toolchain at hand first (GCC or Clang with a GNU
# style linker, native or mingw-w64); what it does not take is left out.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(LAUNCHER_STATIC_LINK
       "Link the launcher whole (C and C++ runtimes included) where the toolchain can" ON)

check_cxx_compiler_flag("-ffunction-sections -fdata-sections" LAUNCHER_HAVE_SECTION_FLAGS)
if(LAUNCHER_HAVE_SECTION_FLAGS)
    add_compile_options(-ffunction-sections -fdata-sections)
endif()

check_linker_flag(CXX "LINKER:--gc-sections" LAUNCHER_HAVE_GC_SECTIONS)
check_linker_flag(CXX "-s" LAUNCHER_HAVE_STRIP_FLAG)
check_linker_flag(CXX "-static-libstdc++" LAUNCHER_HAVE_STATIC_LIBSTDCXX)
check_linker_flag(CXX "-static-libgcc" LAUNCHER_HAVE_STATIC_LIBGCC)
check_linker_flag(CXX "LINKER:--fatal-warnings" LAUNCHER_HAVE_FATAL_LINK_WARNINGS)

# The whole program static. Elsewhere than on Windows only where it can stay
# position independent (-static-pie), so that address randomisation is kept;
# otherwise the C library stays shared. On Windows (mingw-w64) -static takes
# in the compiler's runtime libraries; the system DLLs stay imports.
set(LAUNCHER_STATIC_LINK_FLAG "")
if(LAUNCHER_SANITIZERS)
    # The sanitizer runtimes are shared libraries: nothing is linked whole.
elseif(LAUNCHER_STATIC_LINK AND WIN32)
    check_linker_flag(CXX "-static" LAUNCHER_HAVE_STATIC)
    if(LAUNCHER_HAVE_STATIC)
        set(LAUNCHER_STATIC_LINK_FLAG "-static")
    endif()
elseif(LAUNCHER_STATIC_LINK)
    check_linker_flag(CXX "-static-pie" LAUNCHER_HAVE_STATIC_PIE)
    if(LAUNCHER_HAVE_STATIC_PIE)
        set(LAUNCHER_STATIC_LINK_FLAG "-static-pie")
    endif()
endif()

# launcher_lean_link(<target>)
# Links <target> with the settings above. Used for the launcher and, so
# that the start-up comparison is fair, for the benchmark's floor program.
function(launcher_lean_link target)
    if(LAUNCHER_HAVE_GC_SECTIONS)
        target_link_options(${target} PRIVATE "LINKER:--gc-sections")
    endif()
    if(LAUNCHER_HAVE_STRIP_FLAG)
        target_link_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-s>")
    endif()
    if(LAUNCHER_STATIC_LINK_FLAG)
        # Alone: -static-libstdc++ next to it would bring back the dynamic C
        # library (the driver links libstdc++ between -Bstatic and -Bdynamic).
        target_link_options(${target} PRIVATE "${LAUNCHER_STATIC_LINK_FLAG}")
        # A statically linked C library warns at link time about calls that
        # would load shared libraries at run time (name services, dlopen):
        # such a call must fail the build, not the user's machine.
        if(LAUNCHER_HAVE_FATAL_LINK_WARNINGS AND LAUNCHER_WARNINGS_AS_ERRORS AND NOT WIN32)
            target_link_options(${target} PRIVATE "LINKER:--fatal-warnings")
        endif()
    else()
        if(LAUNCHER_HAVE_STATIC_LIBSTDCXX)
            target_link_options(${target} PRIVATE "-static-libstdc++")
        endif()
        if(LAUNCHER_HAVE_STATIC_LIBGCC)
            target_link_options(${target} PRIVATE "-static-libgcc")
        endif()
    endif()
endfunction()

# launcher_lean_compile(<target>)
# For the launcher's own code (its layers and programs):
# - built without C++ exceptions: a runtime error ends the process where it
#   is raised (runtime/runtime_error.h), and no code of the program throws,
#   so nothing of the C++ runtime's exception support (the unwinder, the
#   personality routine, exception objects) is linked in. The layers use
#   their own strings and lists (runtime/text.h), since the C++ library's
#   report their failures by throwing;
# - on Windows, optimised for size (-Os) except in Debug builds: the
#   program is downloaded and runs once, briefly, so its bytes weigh more
#   than its speed. Elsewhere the release flags stay: -Os made the path work
#   1.5 to 2.6 times slower per unit there, for a program whose size
#   nobody downloads alone.
# RTTI is off for every target (CMakeLists.txt): the tests derive from the
# layers' classes, whose type information the layers do not have.
# - on Windows, also in a form for link-time optimisation (fat objects,
#   which hold the ordinary code too): see launcher_link_whole_program.
check_cxx_compiler_flag("-Os" LAUNCHER_HAVE_OPTIMISE_SIZE)
if(WIN32 AND NOT LAUNCHER_SANITIZERS)
    check_cxx_compiler_flag("-flto=auto -ffat-lto-objects" LAUNCHER_HAVE_FAT_LTO)
endif()
function(launcher_lean_compile target)
    target_compile_options(${target} PRIVATE -fno-exceptions)
    if(WIN32 AND LAUNCHER_HAVE_OPTIMISE_SIZE)
        target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-Os>")
    endif()
    if(LAUNCHER_HAVE_FAT_LTO)
        target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-flto=auto;-ffat-lto-objects>")
    endif()
endfunction()

# launcher_link_whole_program(<target>)
# Windows: a launcher program linked with link-time optimisation, which
# drops what no call reaches and merges what the layers repeat (about
# 5.5 KB of launcher.exe). Only the launcher programs: every other program
# links the same objects' ordinary code (tests/CMakeLists.txt passes
# -fno-lto), since the toolchain has failed on the test programs with it.
function(launcher_link_whole_program target)
    if(LAUNCHER_HAVE_FAT_LTO)
        target_link_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-flto=auto>")
    endif()
endfunction()
