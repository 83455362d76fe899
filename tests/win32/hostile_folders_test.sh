#!/bin/bash
# Launcher programs where players keep them, under Wine, with the browser
# caught (see browser_catcher.sh):
#   - in a Downloads folder, with a library planted beside them under the
#     name of one the system loads by name (uxtheme.dll, loaded by user32
#     while COM starts). Wine prefers a copy in the program's folder, as
#     Windows does, only when told to (uxtheme=n,b): without that the test
#     could not fail;
#   - in a folder whose name no ANSI code page holds (Cyrillic, CJK and a
#     character outside the Basic Multilingual Plane).
#
#   hostile_folders_test.sh LAUNCHER RELATIVE_LAUNCHER PROBE PLANTED_DLL SHIPPED_ADDRESS_FILE
#
# RELATIVE_LAUNCHER opens "docs/read me.pdf"; PROBE is win32_probe.exe;
# PLANTED_DLL leaves C:\planted-library-ran when it is loaded.
set -u
launcher=$(realpath "$1") relative_launcher=$(realpath "$2") probe=$(realpath "$3")
planted_dll=$(realpath "$4") shipped_address=$(cat "$5")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
. "$here/../support/checks.sh"
wine_prefix_enter || exit 1

work=$wine_prefix_root/work
mkdir -p "$work/elsewhere"
catch_browser "$work"

# run_program [VAR=VALUE...] PROGRAM [ARGS...]: runs it under Wine (with the
# settings given) from another directory, for at most 60 s; sets status and
# err (Wine's debug channels write there too).
run_program() {
    local settings=()
    while [[ $1 == [A-Z]*=* ]]; do
        settings+=("$1")
        shift
    done
    (cd "$work/elsewhere" &&
        exec env ${settings[@]+"${settings[@]}"} timeout 60 wine "$@" >/dev/null 2>"$work/err" </dev/null)
    status=$?
    err=$(cat "$work/err")
}

# --- A library planted beside the program in the Downloads folder.
user_profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
downloads=$user_profile/Downloads
mkdir -p "$downloads"
cp "$launcher" "$downloads/launcher.exe"
cp "$probe" "$downloads/probe.exe"
cp "$planted_dll" "$downloads/uxtheme.dll"
canary=$WINEPREFIX/drive_c/planted-library-ran
planting=("WINEDLLOVERRIDES=$WINEDLLOVERRIDES;uxtheme=n,b" "WINEDEBUG=+loaddll")

# Libraries loaded from the Downloads folder, as the loader logs them.
loaded_from_downloads() { grep -iE 'Loaded L".*\\\\Downloads\\\\[^"\\]*\.dll"' <<<"$err"; }

# The control: the same hand-off without limiting where libraries load
# from runs the planted library, so the check below can fail.
rm -f "$canary"
run_program "${planting[@]}" "$downloads/probe.exe" open-url "http://control.example/"
take_record
if [ -e "$canary" ] && [ -n "$(loaded_from_downloads)" ]; then
    pass "control: without the limit the planted library runs"
else
    fail "control: without the limit the planted library runs" \
        "no canary or no load from Downloads: the planting checks below prove nothing" \
        "$(grep -i uxtheme <<<"$err")"
fi

rm -f "$canary"
run_program "${planting[@]}" "$downloads/launcher.exe"
take_record
expect "planted library: exit status" 0 "$status"
if [ -e "$canary" ]; then
    fail "planted library: it never ran" "the canary $canary was written"
else
    pass "planted library: it never ran"
fi
expect "planted library: nothing loaded from the Downloads folder" "" "$(loaded_from_downloads)"
contains "planted library: uxtheme loaded from system32 instead" "$err" \
    'Loaded L"C:\\windows\\system32\\uxtheme.dll"'
expect "planted library: the browser still gets the shipped address" "$shipped_address|" "$record"

# --- A folder named outside any ANSI code page, the program started from
# another directory.
folder_name='Загрузки ゲーム 🎮'
# The same name as Wine's trace writes UTF-16 code units.
folder_units='\0417\0430\0433\0440\0443\0437\043a\0438 \30b2\30fc\30e0 \d83c\dfae'
# The same name as UTF-8 bytes, percent-encoded.
folder_encoded=%D0%97%D0%B0%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B8%20%E3%82%B2%E3%83%BC%E3%83%A0%20%F0%9F%8E%AE
folder=$work/$folder_name
mkdir -p "$folder/docs"
echo "%PDF-1.0" >"$folder/docs/read me.pdf"
cp "$relative_launcher" "$folder/launcher.exe"
cp "$launcher" "$folder/shipped.exe"

run_program WINEDEBUG=+exec "$folder/launcher.exe"
take_record
expect "named folder, relative address: exit status" 0 "$status"
shell_file=$(sed -n 's/.*trace:exec:SHELL_execute mask=.* file=L"\([^"]*\)" parm=.*/\1/p' <<<"$err")
echo "the shell received: file=L\"$shell_file\""
expect "named folder, relative address: the shell gets file: and the folder, whole" \
    "file:Z:$work/$folder_units/docs/read me.pdf" "$shell_file"
expect "named folder, relative address: the browser gets the file's UTF-8 bytes" \
    "file://$work/$folder_encoded/docs/read%20me.pdf|" "$record"

run_program "$folder/shipped.exe"
take_record
expect "named folder, shipped address: exit status" 0 "$status"
expect "named folder, shipped address: the browser gets it" "$shipped_address|" "$record"

checks_done
