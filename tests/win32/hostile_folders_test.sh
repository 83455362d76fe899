#!/bin/bash
# Launcher programs where players keep them, under Wine, with the browser
# caught (see browser_catcher.sh):
#   - in a Downloads folder, with a library planted beside them under the
#     name of one the system loads by name (uxtheme.dll, loaded by user32
#     while COM starts). Wine prefers a copy in the program's folder, as
#     Windows does, only when told to (uxtheme=n,b): without that the test
#     could not fail;
#   - in folders whose names no ANSI code page holds (Cyrillic, CJK and a
#     character outside the Basic Multilingual Plane), or that one holds only
#     as another folder's name ("Ābc" as "Abc"): the shipped build, and one
#     without the UTF-8 code page, as Windows before 10 1903 runs any build;
#   - in folders whose names read as address text ("50%41", "a#b").
#
#   hostile_folders_test.sh LAUNCHER RELATIVE_LAUNCHER ANSI_RELATIVE_LAUNCHER PROBE PLANTED_DLL
#                           RECORD_HANDLER SHIPPED_ADDRESS_FILE
#
# RELATIVE_LAUNCHER opens "docs/read me.pdf", and so does
# ANSI_RELATIVE_LAUNCHER, built without the UTF-8 code page; PROBE is
# win32_probe.exe; PLANTED_DLL leaves C:\planted-library-ran when it is
# loaded; RECORD_HANDLER records what the shell starts it with.
set -u
launcher=$(realpath "$1") relative_launcher=$(realpath "$2") ansi_launcher=$(realpath "$3")
probe=$(realpath "$4") planted_dll=$(realpath "$5") record_handler=$(realpath "$6")
shipped_address=$(cat "$7")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
enter_empty_network "$0" "$@"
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
    err=$(tr -d '\0' <"$work/err")
}

# shell_given / shell_read_back: from a +exec trace in err, the address the
# shell was given and the path it read back from it and executes (with
# Wine's "\\" for each "\" undone).
shell_given() { sed -n 's/.*trace:exec:SHELL_execute mask=.* file=L"\([^"]*\)" parm=.*/\1/p' <<<"$err"; }
shell_read_back() {
    local path
    path=$(sed -n 's/.*trace:exec:SHELL_execute execute:L"\([^"]*\)",.*/\1/p' <<<"$err")
    printf '%s' "${path//\\\\/\\}"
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
shell_file=$(shell_given)
echo "the shell received: file=L\"$shell_file\""
# Spaces escaped, the other units as they are.
expect "named folder, relative address: the shell gets file: and the folder, whole" \
    "file:Z:$work/${folder_units// /%20}/docs/read%20me.pdf" "$shell_file"
expect "named folder, relative address: the browser gets the file's UTF-8 bytes" \
    "file://$work/$folder_encoded/docs/read%20me.pdf|" "$record"

run_program "$folder/shipped.exe"
take_record
expect "named folder, shipped address: exit status" 0 "$status"
expect "named folder, shipped address: the browser gets it" "$shipped_address|" "$record"

# --- The same build without the UTF-8 code page, as Windows before 10 1903
# runs every build, in folders on C:. An 8-bit copy of "Ābc" names the decoy
# "Abc"; the other names have no 8-bit form at all, and an 8-bit copy would
# leave no file to find. The browser gets the file's UTF-8 bytes.
drive_c=$WINEPREFIX/drive_c
mkdir -p "$drive_c/Abc/docs"
echo "%PDF-1.0 decoy" >"$drive_c/Abc/docs/read me.pdf"
while IFS='|' read -r name encoded; do
    mkdir -p "$drive_c/$name/docs"
    echo "%PDF-1.0" >"$drive_c/$name/docs/read me.pdf"
    cp "$ansi_launcher" "$drive_c/$name/launcher.exe"
    run_program WINEDEBUG=+exec "C:\\$name\\launcher.exe"
    take_record
    echo "the shell received: file=L\"$(shell_given)\""
    expect "ANSI code page, C:\\$name: exit status" 0 "$status"
    expect "ANSI code page, C:\\$name: the browser gets the file beside the program" \
        "file://$WINEPREFIX/dosdevices/c:/$encoded/docs/read%20me.pdf|" "$record"
done <<'NAMES'
Ābc|%C4%80bc
ゲーム|%E3%82%B2%E3%83%BC%E3%83%A0
Загрузки 🎮|%D0%97%D0%B0%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B8%20%F0%9F%8E%AE
NAMES

# --- Folders whose names read as address text: the shell decodes "%41" in
# a file: address to "A" (a decoy "50A" waits beside it), and a "#" could
# end the path there. The address escapes both, and the shell reads the
# real path back from it (its +exec trace: what it is given, then the path
# it executes).
mkdir -p "$drive_c/50A/docs"
echo "%PDF-1.0 decoy" >"$drive_c/50A/docs/read me.pdf"
for name in '50%41' 'a#b'; do
    mkdir -p "$drive_c/$name/docs"
    echo "%PDF-1.0" >"$drive_c/$name/docs/read me.pdf"
    cp "$relative_launcher" "$drive_c/$name/launcher.exe"
done

# Through Wine's browser bridge, which names the file for the browser.
run_program "C:\\a#b\\launcher.exe"
take_record
expect "folder a#b: exit status" 0 "$status"
expect "folder a#b: the browser gets the file beside the program" \
    "file://$WINEPREFIX/dosdevices/c:/a%23b/docs/read%20me.pdf|" "$record"

# The bridge itself decodes "%41" in a path it is given (Wine's own fault,
# after the shell), so what the shell opens is caught one step earlier: by
# a program registered in this prefix for the type, as a reader would be.
cp "$record_handler" "$drive_c/record_handler.exe"
handler_record=$drive_c/launcher-handler-record
wine reg add 'HKEY_CLASSES_ROOT\pdffile\shell\open\command' /ve \
    /d '"C:\record_handler.exe" "%1"' /f >/dev/null 2>&1 ||
    fail "the recording handler is registered for .pdf"
while IFS='|' read -r name escaped; do
    rm -f "$handler_record"
    run_program WINEDEBUG=+exec "C:\\$name\\launcher.exe"
    wait_for 30 test -e "$handler_record"
    expect "folder $name: exit status" 0 "$status"
    expect "folder $name: the shell is given the name escaped" \
        "file:C:/$escaped/docs/read%20me.pdf" "$(shell_given)"
    expect "folder $name: the shell reads the real path back" \
        "C:\\$name\\docs\\read me.pdf" "$(shell_read_back)"
    expect "folder $name: the file beside the program opens" \
        "C:\\$name\\docs\\read me.pdf|" "$(tr '\0' '|' <"$handler_record" 2>/dev/null)"
done <<'NAMES'
50%41|50%2541
a#b|a%23b
NAMES

checks_done
