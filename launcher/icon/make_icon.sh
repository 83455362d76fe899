#!/bin/bash
# Makes launcher.ico from launcher.svg: 16, 32 and 48 px as bitmaps, which
# every Windows reads, and 256 px as PNG, which keeps the file small.
# Run it after changing the SVG and commit both files. The .ico is kept in
# the repository so that the Windows build needs no SVG renderer, and so that
# the program's bytes, which anyone can rebuild to check a published one,
# do not depend on the renderer's version.
#
# Uses rsvg-convert and icotool (Debian: librsvg2-bin, icoutils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/install-deps.sh" icon
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-icon.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT

for size in 16 32 48 256; do
    rsvg-convert --width=$size --height=$size --format=png \
        --output="$work/$size.png" "$here/launcher.svg"
done
icotool --create --output="$work/launcher.ico" \
    "$work/16.png" "$work/32.png" "$work/48.png" --raw="$work/256.png"
mv -f -- "$work/launcher.ico" "$here/launcher.ico"
icotool --list "$here/launcher.ico"
