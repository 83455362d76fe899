#!/bin/bash
# Makes launcher.ico from launcher.svg: 16, 32, 48 and 256 px, each image
# PNG-compressed (read by Windows from Vista on, the oldest system the
# manifest names), which takes the icon from 21 KB as bitmaps to some 8 KB.
# Run it after changing the SVG and commit both files. The .ico is kept in
# the repository so that the Windows build needs no SVG renderer, and so that
# the program's bytes, which anyone can rebuild to check a published one,
# do not depend on the renderer's version.
#
# Uses rsvg-convert, optipng and icotool (Debian: librsvg2-bin, optipng,
# icoutils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/install-deps.sh" icon
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-icon.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT

for size in 16 32 48 256; do
    rsvg-convert --width=$size --height=$size --format=png \
        --output="$work/$size.png" "$here/launcher.svg"
    # Kept 32-bit RGBA, as the icon directory says: no palette.
    optipng -quiet -o7 -nb -nc -strip all "$work/$size.png"
done
icotool --create --output="$work/launcher.ico" \
    --raw="$work/16.png" --raw="$work/32.png" --raw="$work/48.png" --raw="$work/256.png"
mv -f -- "$work/launcher.ico" "$here/launcher.ico"
icotool --list "$here/launcher.ico"
