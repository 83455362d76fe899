# Byte-for-byte reproducible programs: the same source and settings give the
# same bytes wherever the source and the build directory are, and whenever
# the build runs, so that anyone can check a published program against the
# source.
#
# - Paths: references to the source and build directories (debug info,
#   __FILE__) are written as "src" and "build". The build directory comes
#   last because it may lie inside the source directory: GCC tries the maps
#   given last first.
# - Dates: the PE header's time stamp is 0, not the link time. The program
#   carries no other date (the version resource has none), so
#   SOURCE_DATE_EPOCH has nothing to set in it.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src"
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
if(MINGW)
    add_link_options(LINKER:--no-insert-timestamp)
endif()
