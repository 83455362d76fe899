#!/bin/bash
# Reads a launcher program's link map and fails when anything of the C++
# runtime's exception support was linked in: the unwinder, a C++ personality
# routine, or libstdc++'s exception objects (those that throw, allocate or
# describe exceptions, the library's failure calls among them). The program
# is built without exceptions, and a runtime error ends the process where it
# is raised; any of these would mean a part of it can still throw.
#
#   no_exception_support.sh MAP
# The C library may bring an unwinder of its own (glibc's static stdio
# cleans up after a cancelled thread with it): only one that the program's
# code or the C++ runtime asked for counts.
set -u
map=$1
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"

[ -s "$map" ] || { echo "no link map at $map"; exit 1; }

# "member<TAB>what asked for it" for each archive member the link took in.
members=$(awk '
    /^Archive member included/ { inside = 1; next }
    inside && /^(Discarded input sections|Memory Configuration|Allocating common symbols)/ { exit }
    inside && /^[^ \t]/ { member = $0; sub(/[ \t].*/, "", member); pending = ($0 ~ /\)$/ && NF == 1) ? member : ""; if (NF > 1) { rest = $0; sub(/^[^ \t]+[ \t]+/, "", rest); print member "\t" rest } ; next }
    inside && pending != "" && /^[ \t]/ { rest = $0; sub(/^[ \t]+/, "", rest); print pending "\t" rest; pending = "" }
' "$map")
if [ -z "$members" ]; then
    fail "the map lists the archive members it took in" "none found in $map"
    checks_done
    exit
fi

exception_objects='lib(std|sup)c\+\+\.a\((eh_[a-z_]+|functexcept|stdexcept|cow-stdexcept|new_op[a-z]*|new_handler|guard|pure|vterminate|bad_[a-z_]+|[a-z_]*class_type_info|tinfo2?|snprintf_lite)\.o\)'
found=$(grep -E "^[^	]*$exception_objects" <<<"$members" | cut -f1 | sed 's|.*/||' | sort -u)
expect "no exception object of the C++ library is linked in" "" "$found"

# Unwinder members, and what asked for each; the C library's own asking is
# left out.
unwinder='(libgcc_eh\.a|libgcc\.a|libgcc_s[^(]*|libunwind\.a)\((unwind[a-z_-]*|emutls)\.o\)'
asked=$(grep -E "^[^	]*$unwinder" <<<"$members" | grep -vE "	[^ ]*(libc\.a|libgcc_eh\.a|libgcc\.a)\(" |
    sed 's|[^	]*/||; s|	[^ ]*/| asked by |')
expect "no unwinder is linked in for the program's code or the C++ runtime" "" "$asked"

personality=$(grep -oE '__gxx_personality_[a-z0-9]+|__cxa_(throw|begin_catch|allocate_exception|rethrow)\b|_ZSt[0-9]+__throw_[a-z_]+' "$map" | sort -u)
expect "no C++ personality routine, throw or failure call is named in the map" "" "$personality"

checks_done
