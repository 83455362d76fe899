#!/bin/bash
# Writes the seed corpus of path_fuzzer into fuzz/corpus: one file a seed,
# byte 0 the working-directory choice, then the text under test and, after
# the unit 0xFFFF, the working-directory material, as UTF-16LE. The inputs
# that fuzzing found (found-*, kept by run_fuzzer.sh) stay.
# Choice bits: 0-1 kind (0 drive, 1 share, 2 POSIX, 3 the material as it
# stands), 2 backslashes, 3-4 drive name (C, empty, z9, U+0130).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
mkdir -p "$out"
rm -f "$out"/seed-*
count=0

# seed <choice> <subject> [material]: texts in UTF-8; \u escapes allowed.
seed() {
    local file
    file=$(printf '%s/seed-%02d' "$out" "$count")
    count=$((count + 1))
    {
        printf "\\x$(printf '%02x' "$1")"
        printf '%b' "$2" | iconv -f UTF-8 -t UTF-16LE
        printf '\xff\xff'
        printf '%b' "${3:-}" | iconv -f UTF-8 -t UTF-16LE
    } >"$file"
}

drive=0 share=1 posix=2 raw=3 backslashes=4 no_drive_name=8

# Paths against each kind of working directory.
seed $drive 'docs/a.zip' 'games'
seed $((drive | backslashes)) 'C:\\a\\b\\..\\c' 'games\\x'
seed $drive '/x' 'games'
seed $drive '\\x' 'games'
seed $((drive | no_drive_name)) '/x/../..' ''
seed $((share | backslashes)) '\\\\host\\share\\x' 'srv/share'
seed $share '//host/a/..' 'srv'
seed $posix '/etc/hosts' 'home/me'
seed $posix 'a/b:/c' 'home'
seed $posix './docs//a.zip/.' 'home/a:b'
seed $posix '../../..' 'a/b'
seed $posix 'name::rest' ''
seed $drive 'C:' ''
seed $drive 'C:dir' 'x'
seed $posix '//' ''
seed $raw 'x/../y' 'C:\\games\\..\\z'
seed $raw '..' ''

# Addresses, in a working directory holding a, readme.txt, "read me.txt",
# caf\xE9, docs/a.zip, -x, d/e, link, dangling and fifo.
seed $posix 'http://downloads.example.com/tarvo2_beta.zip'
seed $posix 'HTTPS://example.com/#x'
seed $posix 'file:readme.txt#top'
seed $posix 'file:/a b#c'
seed $posix 'readme.txt#top'
seed $posix 'read me.txt'
seed $posix 'd#'
seed $posix 'link'
seed $posix 'dangling'
seed $posix 'fifo'
seed $posix '-x'
seed $posix 'docs<'
seed $posix 'http'
seed $posix '%41%00#a#b'
seed $posix 'caf\u00e9'
# Units an 8-bit call would see as another, existing name: ".", "a", caf\xE9.
seed $posix '\u012e'
seed $posix 'a\u0100b'
seed $posix 'caf\u01e9'
seed $posix 'http://example.com/\u0130'
# A ".." that takes an escaped "\" away with its segment: the opener's path
# holds none.
seed $posix 'file:%5Cx/..'

echo "wrote $count seeds to $out"
