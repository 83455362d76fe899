#!/bin/bash
# What launcher.exe holds, read from the file without running it:
#   - its import list: system DLLs only, never the C++ runtime, libgcc or
#     winpthreads (it is linked statically and ships alone);
#   - SetDefaultDllDirectories looked up, not imported; no 8-bit call for
#     names imported;
#   - the GUI subsystem (no console window on a double-click);
#   - the manifest (asInvoker, supported OS entries, UTF-8 as the code
#     page, DPI awareness, Common Controls 6) and the version resource,
#     filled from the CMake settings.
#
#   exe_contents_test.sh EXE OBJDUMP WINDRES SETTINGS_FILE
# SETTINGS_FILE holds the product name, the description and the version,
# one a line.
set -u
exe=$1 objdump=$2 windres=$3
{ IFS= read -r product_name; IFS= read -r description; IFS= read -r version; } <"$4"

. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"

headers=$("$objdump" -p "$exe") || { echo "objdump failed"; exit 1; }

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
echo "imports of $(basename "$exe"):"
sed 's/^/    /' <<<"$imports"
if [ -z "$imports" ]; then
    fail "the program has an import list"
fi
# The system's own DLLs: the kernel, the shell, COM, the C runtime (msvcrt,
# or the UCRT's ucrtbase and api-ms-win-crt-*), and the like.
allowed='^(kernel32|kernelbase|user32|shell32|ole32|oleaut32|advapi32|shlwapi|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'
while read -r dll; do
    [ -n "$dll" ] || continue
    if grep -qiE "$allowed" <<<"$dll"; then
        pass "imports a system DLL: $dll"
    else
        fail "imports a system DLL: $dll" "not a system DLL: the program would not run alone"
    fi
done <<<"$imports"
if grep -qiE 'libstdc|libgcc|winpthread' <<<"$imports"; then
    fail "no GCC runtime DLL is imported"
else
    pass "no GCC runtime DLL is imported"
fi

# Looked up when the program starts: Vista, and 7 without its update, lack
# it, and would refuse to start a program that imports it.
if grep -qw SetDefaultDllDirectories <<<"$headers"; then
    fail "SetDefaultDllDirectories is not imported"
else
    pass "SetDefaultDllDirectories is not imported"
fi

# Names reach the system in UTF-16 whatever the code page: none of the
# 8-bit calls that take or give one is imported.
narrow_calls=$(grep -owE 'GetModuleFileNameA|ShellExecute(Ex)?A|_getcwd|_chdir|_stat(64)?' <<<"$headers" |
    sort -u | tr '\n' ' ')
expect "no 8-bit call for names is imported" "" "$narrow_calls"
contains "the shell is given the address in UTF-16" "$headers" "ShellExecuteExW"

contains "GUI subsystem" "$headers" "(Windows GUI)"

resources=$("$windres" -i "$exe" -O rc 2>&1) || { fail "resources can be read" "$resources"; }
manifest=$(manifest_of "$resources")
contains "manifest: runs as invoker" "$manifest" 'requestedExecutionLevel level="asInvoker"'
for id in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    contains "manifest: supported OS {$id}" "$manifest" "supportedOS Id=\"{$id}\""
done
contains "manifest: UTF-8 as the process code page" "$manifest" \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'
contains "manifest: per-monitor DPI awareness v2" "$manifest" \
    '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>'
contains "manifest: DPI awareness where v2 is unknown" "$manifest" \
    '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>'
contains "manifest: Common Controls 6" "$manifest" \
    '<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>'
contains "version: product name" "$resources" "VALUE \"ProductName\", \"${product_name//\"/\"\"}\""
contains "version: description" "$resources" "VALUE \"FileDescription\", \"${description//\"/\"\"}\""
contains "version: product version" "$resources" "VALUE \"ProductVersion\", \"$version\""
contains "version: file version" "$resources" "VALUE \"FileVersion\", \"$version\""
contains "version: original file name" "$resources" "VALUE \"OriginalFilename\", \"$(basename "$exe")\""

checks_done
