#!/bin/sh
# Stands in for the browser (BROWSER, which xdg-open honours): records its
# arguments, each ended by a zero byte, in the file $LAUNCHER_BROWSER_RECORD.
# The record appears whole (renamed into place).
[ -n "${LAUNCHER_BROWSER_RECORD:-}" ] || exit 1
for argument in "$@"; do
    printf '%s\0' "$argument"
done >"$LAUNCHER_BROWSER_RECORD.part"
mv "$LAUNCHER_BROWSER_RECORD.part" "$LAUNCHER_BROWSER_RECORD"
