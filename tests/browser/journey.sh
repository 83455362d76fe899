#!/bin/bash
# The player's whole journey with a real browser: the launcher hands its
# address to the desktop, the desktop starts the default browser (Firefox
# ESR or Chromium), and the browser fetches the zip from a loopback server
# into the home's Downloads folder, byte for byte. Natively, and for
# launcher.exe under Wine (the shell, then winebrowser, then the host's
# xdg-open).
#
# The zip is served from 127.0.0.1:PORT, which browsers trust as this
# machine, and from SITE, a name that a hosts file bound over /etc/hosts (in
# this mount namespace alone) leads to 127.0.0.1: over https, with a
# certificate from a CA the run makes and each fresh profile trusts, it must
# land with no warning in both browsers; over plain http what each browser
# does is printed, not checked, since that is the browser's policy.
#
# Each case has a fresh home, XDG configuration (with its browser as the
# default for web addresses and HTML), browser profile and server; the run
# has its own X display (Xvfb), CA and Wine prefix. Screenshots:
# OUTPUT_DIR/<case>.png; what the launcher, the server and the browser said:
# OUTPUT_DIR/<case>/.
#
#   journey.sh PROGRAMS_DIR OUTPUT_DIR PORT SITE
# PROGRAMS_DIR as build_launchers.sh writes it, with PORT and SITE in its
# addresses.
#
# It runs only inside an empty network namespace, as the first process of a
# process namespace of its own with its own /proc and mounts
# (scripts/test-browser.sh: unshare --net --pid --mount-proc), and refuses to
# run otherwise.
# shellcheck source-path=SCRIPTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
programs=$(realpath "$1") output=$(realpath -m "$2") port=$3 site=$4

if ip -o link show | grep -qv ': lo:'; then
    echo "journey.sh: a network interface other than the loopback one exists;" \
        "run it in an empty network namespace (see scripts/test-browser.sh)" >&2
    exit 1
fi
# Processes are ended by scanning /proc: only in a process namespace whose
# first process this script is do all of them belong to the run. A /proc
# that shows this script as process 1 was mounted for that namespace, in a
# mount namespace of the run's own, where /etc/hosts can be bound over.
read -r proc_self _ </proc/self/stat
if [ $$ -ne 1 ] || [ "$proc_self" != 1 ]; then
    echo "journey.sh: not the first process of its own process namespace, with its own /proc;" \
        "start it as scripts/test-browser.sh does (unshare --pid --mount-proc)" >&2
    exit 1
fi
ip link set lo up || exit 1

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
# shellcheck source=../support/virtual_display.sh
. "$here/../support/virtual_display.sh"
# shellcheck source=../../cmake/wine/private-prefix.sh
. "$here/../../cmake/wine/private-prefix.sh"

run=$(mktemp -d "${TMPDIR:-/tmp}/launcher-journey.XXXXXXXX")
rm -rf "$output"
mkdir -p "$output"
served_zip=$run/tarvo2_beta.zip
head -c 300000 /dev/urandom >"$served_zip"

xvfb_pid="" bus_pid="" server_pid="" case_dir="" hosts_bound=""

# alive PID: the process exists and is not a zombie.
alive() {
    local state=""
    [ -r "/proc/$1/stat" ] && read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null
    [ -n "$state" ] && [ "$state" != Z ]
}

# end_process PID: asks it to end, then makes it, within 5 s.
end_process() {
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null
    local waited=0
    while alive "$1" && [ $waited -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    alive "$1" && kill -KILL "$1" 2>/dev/null
    return 0
}

end_browser() {
    local browser_pid=""
    [ -n "$case_dir" ] && [ -r "$case_dir/browser.pid" ] && read -r browser_pid <"$case_dir/browser.pid"
    end_process "$browser_pid"
}

# end_case_processes: ends what a case left running (the opener, the
# browser's helpers, a late starter), so that nothing reaches the next case:
# every process of this namespace but this script, the X server and the bus.
end_case_processes() {
    local entry pid strays=()
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        case " $$ $xvfb_pid $bus_pid " in *" $pid "*) continue ;; esac
        alive "$pid" && kill -TERM "$pid" 2>/dev/null && strays+=("$pid")
    done
    for pid in ${strays[@]+"${strays[@]}"}; do
        end_process "$pid"
    done
}

cleanup() {
    end_browser
    end_process "$server_pid"
    end_process "$bus_pid"
    end_process "$xvfb_pid"
    wine_prefix_leave
    [ -z "$hosts_bound" ] || umount /etc/hosts
    rm -rf "$run"
}
trap cleanup EXIT

# wait_until COMMAND...: true once COMMAND succeeds, false after 30 s.
wait_until() { wait_for 30 "$@"; }

# --- SITE leads to this machine's loopback, for this run's processes alone;
# the machine's own names stay as they are.
{ echo "127.0.0.1 $site" && cat /etc/hosts; } >"$run/hosts" || exit 1
mount --bind "$run/hosts" /etc/hosts || exit 1
hosts_bound=1

# --- A CA of this run's own and a certificate for SITE that it signs; every
# fresh profile trusts the CA through a copy of one NSS database.
tls=$run/tls
mkdir -p "$tls/nssdb"
if ! {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
        -subj "/CN=Launcher journey CA" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$tls/ca.key" -out "$tls/ca.pem" &&
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$site" \
            -keyout "$tls/server.key" -out "$tls/server.csr" &&
        printf '%s\n' "subjectAltName=DNS:$site" basicConstraints=CA:FALSE \
            extendedKeyUsage=serverAuth >"$tls/server.ext" &&
        openssl x509 -req -days 2 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
            -extfile "$tls/server.ext" -out "$tls/server.pem" &&
        certutil -N -d "sql:$tls/nssdb" --empty-password &&
        certutil -A -d "sql:$tls/nssdb" -n "Launcher journey CA" -t C,, -i "$tls/ca.pem"
} >"$tls/log" 2>&1; then
    echo "could not make the run's CA, certificate and NSS database:" >&2
    cat "$tls/log" >&2
    exit 1
fi

# --- The X display, free whichever number it gets.
start_virtual_display "$run" 1280x800x24 || exit 1
display=$virtual_display

# --- A session bus, as a desktop session has: without one, the browser's
# libraries start a bus of their own that outlives it.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$run/bus" 2>"$run/bus.log" &
bus_pid=$!
bus_ready() { grep -q . "$run/bus"; }
if ! wait_until bus_ready; then
    echo "the session bus did not start:" >&2
    cat "$run/bus.log" >&2
    exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$run/bus")
export DBUS_SESSION_BUS_ADDRESS

# case_begin NAME [BROWSER [SERVER]]: a fresh home (with Downloads), XDG
# configuration, profile for BROWSER (firefox, the default, or chromium) and
# server for case NAME; exports the environment the launcher runs in, as a
# desktop session without a named desktop would have it. SERVER: loopback
# (the default: http on 127.0.0.1:PORT), https or http (on SITE's ports 443
# or 80).
case_begin() {
    case_name=$1 browser=${2:-firefox}
    local server=${3:-loopback}
    case_dir=$run/$1
    failed_before=$failed case_start=$SECONDS
    mkdir -p "$case_dir"/{home/Downloads,config,data/applications,cache,runtime,profile,bin,served}
    chmod 700 "$case_dir/runtime"
    cp "$served_zip" "$case_dir/served/"

    export HOME=$case_dir/home XDG_CONFIG_HOME=$case_dir/config XDG_DATA_HOME=$case_dir/data
    export XDG_CACHE_HOME=$case_dir/cache XDG_RUNTIME_DIR=$case_dir/runtime DISPLAY=$display
    unset BROWSER WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
        GNOME_DESKTOP_SESSION_ID

    # The browser: the real one, with this case's profile; the test keeps its
    # process id and what it writes. Browsers only ever run inside this empty
    # network namespace: a fresh profile opens the maker's pages, and their
    # background services contact public hosts on their own.
    if [ "$browser" = firefox ]; then
        browser_command=firefox-esr
        firefox_profile
    else
        browser_command=chromium
        chromium_profile
    fi
    cat >"$case_dir/data/applications/journey-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Journey Browser
Exec=$case_dir/bin/$browser_command %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
EOF
    printf '%s\n' "[Default Applications]" "x-scheme-handler/http=journey-browser.desktop" \
        "x-scheme-handler/https=journey-browser.desktop" "text/html=journey-browser.desktop" \
        >"$case_dir/config/mimeapps.list"

    local tls_files=()
    case $server in
    loopback) server_port=$port ;;
    https) server_port=443 tls_files=("$tls/server.pem" "$tls/server.key") ;;
    http) server_port=80 ;;
    esac
    /usr/bin/python3 -u "$here/serve.py" "$case_dir/served" "$server_port" ${tls_files[@]+"${tls_files[@]}"} \
        >"$case_dir/server.log" 2>&1 &
    server_pid=$!
    server_ready() { (exec 3<>"/dev/tcp/127.0.0.1/$server_port") 2>/dev/null; }
    wait_until server_ready || fail "$case_name: the server starts" "$(cat "$case_dir/server.log")"
}

# browser_script COMMAND...: the case's browser command (bin/$browser_command),
# which runs COMMAND with the arguments it is given.
browser_script() {
    {
        echo '#!/bin/sh'
        echo "echo \$\$ >\"$case_dir/browser.pid\""
        printf 'exec'
        printf ' "%s"' "$@"
        echo ' "$@" >>"'"$case_dir/browser.log"'" 2>&1'
    } >"$case_dir/bin/$browser_command"
    chmod +x "$case_dir/bin/$browser_command"
}

# firefox_profile: Firefox ESR with a profile that trusts the run's CA.
firefox_profile() {
    browser_script /usr/bin/firefox-esr -profile "$case_dir/profile" -no-remote
    cp "$tls/nssdb"/* "$case_dir/profile/"
    # Downloads go to the home's Downloads without a question; no first-run,
    # welcome or default-browser page, no telemetry or update check; names
    # are looked up by the system (the hosts file), never over https.
    cat >"$case_dir/profile/user.js" <<EOF
user_pref("browser.download.useDownloadDir", true);
user_pref("browser.download.folderList", 2);
user_pref("browser.download.dir", "$case_dir/home/Downloads");
user_pref("browser.download.always_ask_before_handling_new_types", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.trr.mode", 5);
EOF
}

# chromium_profile: Chromium with a fresh profile, and an NSS database in the
# home (where Chromium looks for it) that trusts the run's CA.
chromium_profile() {
    # Inside the namespace the browser runs as root, for which Chromium's
    # sandbox must be off; /dev/shm may be a container's 64 MiB. No first-run
    # page, background services, GPU or QUIC.
    browser_script /usr/bin/chromium --user-data-dir="$case_dir/profile" --no-sandbox \
        --disable-dev-shm-usage --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --disable-gpu --disable-quic \
        --password-store=basic --window-position=0,0 --window-size=1280,800
    mkdir -p "$HOME/.pki" "$case_dir/profile/Default"
    cp -r "$tls/nssdb" "$HOME/.pki/"
    # Downloads go to the home's Downloads without a question.
    printf '{"download": {"default_directory": "%s", "prompt_for_download": false}}\n' \
        "$HOME/Downloads" >"$case_dir/profile/Default/Preferences"
}

# run_program COMMAND...: runs the launcher from its home (not the program's
# folder), bounded; sets status and err.
run_program() {
    (cd "$HOME" && exec timeout 60 "$@" >"$case_dir/launcher.out" 2>"$case_dir/launcher.err" \
        </dev/null)
    status=$?
    err=$(cat "$case_dir/launcher.err")
}

# requests PREFIX: how many GET requests the server logged for a target
# starting with PREFIX.
requests() { grep -c "\"GET $1[^ ]* HTTP/1.1\"" "$case_dir/server.log"; }

# download_complete: the zip is in Downloads, whole, under its own name, and
# nothing is still being written there (Firefox's .part, Chromium's
# .crdownload, which is also where Chromium keeps a download it holds back).
download_complete() {
    local downloaded=$HOME/Downloads/tarvo2_beta.zip
    [ -f "$downloaded" ] && [ "$(stat -c %s "$downloaded")" = "$(stat -c %s "$served_zip")" ] &&
        ! compgen -G "$HOME/Downloads/*.part" >/dev/null &&
        ! compgen -G "$HOME/Downloads/*.crdownload" >/dev/null
}

# case_end: a screenshot of the browser, the browser and the server ended,
# the logs kept; on failure, what the launcher, the server and the browser
# said.
case_end() {
    local shot=$output/$case_name.png
    sleep 1 # the window finishes painting
    timeout 20 import -window root "$shot" 2>"$case_dir/import.log" || fail "$case_name: screenshot" \
        "$(cat "$case_dir/import.log")"
    end_browser
    end_process "$server_pid"
    server_pid=""
    end_case_processes
    mkdir -p "$output/$case_name"
    cp "$case_dir"/{launcher.out,launcher.err,server.log} "$output/$case_name/"
    cp "$case_dir/browser.log" "$output/$case_name/" 2>/dev/null
    echo "    screenshot: $shot ($case_name took $((SECONDS - case_start)) s)"
    if [ "$failed" -ne "$failed_before" ]; then
        echo "    launcher's standard error: $(cat "$case_dir/launcher.err")"
        echo "    server log:"
        sed 's/^/      /' "$case_dir/server.log"
        echo "    browser's standard output and error (last 30 lines):"
        tail -30 "$case_dir/browser.log" 2>/dev/null | sed 's/^/      /'
    fi
}

# download_checks: the download arrived whole, from one request. A download
# the browser warned about would not be there: it holds it back unnamed.
download_checks() {
    # A launcher that failed has started no browser to wait for.
    if [ "$status" -eq 0 ] && wait_until download_complete; then
        pass "$case_name: the zip lands in Downloads within 30 s"
    else
        fail "$case_name: the zip lands in Downloads within 30 s" \
            "Downloads holds: $(ls -A "$HOME/Downloads")"
    fi
    expect "$case_name: one request for the zip" 1 "$(requests /tarvo2_beta.zip)"
    expect "$case_name: the download is the served file, byte for byte" \
        "$(sha256sum <"$served_zip")" "$(sha256sum 2>/dev/null <"$HOME/Downloads/tarvo2_beta.zip")"
}

# http_outcome: prints, and does not check, what the browser made of the
# download over plain http: whether it lets it through is its policy, not
# the launcher's. A download let through lands within a second or two of
# the request.
http_outcome() {
    requested() { [ "$(requests /tarvo2_beta.zip)" -gt 0 ]; }
    local outcome held
    if [ "$status" -ne 0 ] || ! wait_until requested; then
        outcome="the zip was never requested"
    elif wait_for 5 download_complete && cmp -s "$served_zip" "$HOME/Downloads/tarvo2_beta.zip"; then
        outcome="the zip landed in Downloads, byte for byte"
    else
        held=$(cd "$HOME/Downloads" && stat -c '"%n" (%s bytes)' -- * 2>/dev/null | paste -sd, -)
        outcome="the zip is not in Downloads 5 s after the request; Downloads holds: ${held:-nothing}"
    fi
    echo "    $case_name, $browser over plain http (printed, not checked):" \
        "$(requests /tarvo2_beta.zip) request(s) for the zip; $outcome"
}

# show_downloads: brings up the browser's own list of downloads (Firefox's
# Library, Chromium's chrome://downloads), which says whether the download
# was held back and why, for the screenshot.
show_downloads() {
    local browser_pid window keys=ctrl+j
    [ "$browser" = chromium ] || keys=ctrl+shift+y
    read -r browser_pid <"$case_dir/browser.pid" &&
        window=$(timeout 10 xdotool search --onlyvisible --pid "$browser_pid" | head -n 1) &&
        [ -n "$window" ] && timeout 10 xdotool windowfocus --sync "$window" key "$keys" &&
        sleep 2 ||
        echo "    (the browser's list of downloads could not be brought up for the screenshot)"
}

# with_opener OPENER COMMAND...: runs the launcher COMMAND with the desktop
# reached through OPENER: "xdg-open" (the system's PATH); or, with no
# xdg-open to be found, "BROWSER" (PATH holds the browser alone, and BROWSER
# names it) or "gio" (PATH holds gio alone, which starts the default browser).
with_opener() {
    local opener=$1
    shift
    case $opener in
    xdg-open) run_program "$@" ;;
    BROWSER) run_program env PATH="$case_dir/bin" BROWSER="$browser_command" "$@" ;;
    gio)
        mkdir -p "$case_dir/gio"
        ln -s "$(command -v gio)" "$case_dir/gio/gio"
        run_program env PATH="$case_dir/gio" "$@"
        ;;
    esac
    expect "$case_name: exit status" 0 "$status"
    expect "$case_name: standard error" "" "$err"
}

# page_case PLATFORM OPENER: the launcher (native or windows) that opens
# "journey.html#sec" beside it, in a folder named "a#b c"; the page reports
# which file the browser opened. xdg-open opens a file address as the
# decoded path up to its first "#", so the anchor is lost on the way; the
# other openers keep it.
page_case() {
    local platform=$1 opener=$2
    case_begin "$platform-page-$opener"
    local folder="$case_dir/a#b c"
    mkdir -p "$folder"
    sed "s/@PORT@/$port/" "$here/journey.html" >"$folder/journey.html"
    if [ "$platform" = native ]; then
        cp "$programs/native-page/launcher" "$folder/"
        with_opener "$opener" "$folder/launcher"
    else
        cp "$programs/windows-page/launcher.exe" "$folder/"
        with_opener "$opener" wine "$folder/launcher.exe"
    fi
    report_arrived() { [ "$(requests /report?)" -gt 0 ]; }
    [ "$status" -ne 0 ] || wait_until report_arrived
    expect "$case_name: the page reports once" 1 "$(requests /report?)"
    # Its location.pathname, then location.hash, each decoded.
    local target
    target=$(grep -o '"GET /report?[^ ]*' "$case_dir/server.log" | head -1)
    mapfile -t reported < <(/usr/bin/python3 -c 'import sys, urllib.parse as u
q = u.parse_qs(u.urlsplit(sys.argv[1]).query, keep_blank_values=True)
print(u.unquote(q.get("pathname", [""])[0])); print(q.get("hash", [""])[0])' "${target#\"GET }")
    expect "$case_name: the browser opened the page beside the program" \
        "$folder/journey.html" "${reported[0]:-}"
    [ "$opener" = xdg-open ] || expect "$case_name: with its anchor" "#sec" "${reported[1]:-}"
    case_end
}

# --- The native launcher: the desktop's opener (xdg-open) starts the
# default browser with the web address.
case_begin native-download
with_opener xdg-open "$programs/native-web/launcher"
download_checks
case_end

# --- A page beside the program, in a folder whose name holds "#" and a space.
page_case native xdg-open
page_case native BROWSER
page_case native gio

# --- No xdg-open to be found: BROWSER names the browser.
case_begin native-download-BROWSER
with_opener BROWSER "$programs/native-web/launcher"
download_checks
case_end

# --- SITE over https, in each browser; then over plain http.
for browser in firefox chromium; do
    case_begin "native-https-$browser" "$browser" https
    with_opener xdg-open "$programs/native-https/launcher"
    download_checks
    show_downloads
    case_end
done
for browser in firefox chromium; do
    case_begin "native-http-$browser" "$browser" http
    with_opener xdg-open "$programs/native-http/launcher"
    http_outcome
    show_downloads
    case_end
done

# --- launcher.exe under Wine: the shell, winebrowser, xdg-open, the
# browser.
wine_prefix_enter || exit 1
trap cleanup EXIT
case_begin windows-download
with_opener xdg-open wine "$programs/windows-web/launcher.exe"
download_checks
timeout 20 wineserver -k >/dev/null 2>&1
case_end
for browser in firefox chromium; do
    case_begin "windows-https-$browser" "$browser" https
    with_opener xdg-open wine "$programs/windows-https/launcher.exe"
    download_checks
    show_downloads
    timeout 20 wineserver -k >/dev/null 2>&1
    case_end
done

# --- Nothing is left running in this namespace.
wine_prefix_leave
cp "$run/xvfb.log" "$output/" 2>/dev/null
end_process "$bus_pid"
end_process "$xvfb_pid"
bus_pid="" xvfb_pid=""
leftovers=""
for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" = $$ ] || ! alive "$pid" || leftovers+="$pid:$(tr '\0' ' ' <"$entry/cmdline") "
done
expect "no process left behind" "" "$leftovers"

checks_done
