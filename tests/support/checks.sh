# Checks for the shell tests, sourced by them. Each check prints "ok - NAME"
# or "not ok - NAME" with its details; checks_done prints the closing count
# and succeeds only when no check failed.
passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "not ok - $1"; shift; printf '    %s\n' "$@"; }
# expect NAME EXPECTED ACTUAL
expect() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi; }
# contains NAME HAYSTACK NEEDLE
contains() { if grep -qF -- "$3" <<<"$2"; then pass "$1"; else fail "$1" "missing: $3" "in: $2"; fi; }
# contains_each NAME HAYSTACK SEPARATOR NEEDLES: a check for each of NEEDLES
# (SEPARATOR-separated), named NAME: says "NEEDLE".
contains_each() {
    local text texts
    IFS=$3 read -r -a texts <<<"$4"
    for text in "${texts[@]}"; do
        contains "$1: says \"$text\"" "$2" "$text"
    done
}
# manifest_of RC: the manifest in windres's rc output RC as written (windres
# shows it as string pieces, quotes doubled).
manifest_of() {
    sed -n '/RT_MANIFEST/,/^END/ s/^  "\(.*\)"$/\1/p' <<<"$1" | tr -d '\n' | sed 's/""/"/g; s/\\n/\n/g'
}
# check_quote NAME OUTPUT [QUOTED ACTUAL]...: the docs' quote NAME (marked
# "<!-- output: NAME -->") is what OUTPUT holds, "…" standing for any text
# and each QUOTED for its ACTUAL (see doc_quotes.py).
doc_quotes=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/doc_quotes.py
check_quote() {
    local name=$1 output=$2 said
    shift 2
    if said=$(python3 -I -B "$doc_quotes" "$name" "$@" <<<"$output" 2>&1); then
        pass "the docs' quote $name is what is printed"
    else
        fail "the docs' quote $name is what is printed" "$said"
    fi
}
checks_done() {
    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ]
}
# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s for at most SECONDS;
# fails when it never held.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
