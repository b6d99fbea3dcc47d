#!/usr/bin/env bash
# The native Windows wizard (tarv-updater.exe) under Wine on a private X display, driven through
# its pages on the simulated device: by the simulated operator of --sim-start where it can be, by
# the keyboard (xdotool) where a person would answer. Each scenario reads the program's trace
# (TARV_TRACE_WINDOWS=1: each window shown, each status line, each success sound, and in gang
# mode each row's runs and the counters), its log lines and its exit status, and pictures of the
# pages go to OUTDIR as PNGs.
#
#   wizard_demo.sh BUILD_DIR OUTDIR
#
# BUILD_DIR is the Windows cross build. The demo package is BUILD_DIR/demo's when the build made
# one, else written by the Linux build's tarv-make-package (TARV_MAKE_PACKAGE, default
# build/default/tests/tarv-make-package). Wine runs in a prefix of this script's own inside
# BUILD_DIR, made on first use: the build's test suites share the other one, and this script
# ends its Wine server at the end. Every wait is bounded; Xvfb and Wine go in any case.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUTDIR" >&2
    exit 2
fi
build=$(realpath "$1")
mkdir -p "$2"
out_dir=$(realpath "$2")
repo=$(realpath "$(dirname "$0")/../..")
name=wizard_demo
wizard=$build/src/winapp/tarv-updater.exe
prefix=$build/wizard-wine-prefix

run_limit=90  # seconds any one run of the wizard may take, whatever happens
wait_limit=45 # seconds for any one thing the script waits for

for tool in wine wineboot wineserver Xvfb xdotool import identify compare; do
    command -v "$tool" > /dev/null || {
        echo "$name: $tool is not installed" >&2
        exit 1
    }
done
[ -f "$wizard" ] || {
    echo "$name: no wizard in $build (build the Windows cross build first)" >&2
    exit 1
}

work=$(mktemp -d /tmp/tarv-wizard-demo.XXXXXX)
xvfb=
wizard_pid=
# shellcheck disable=SC2317 # called from the traps
cleanup() {
    if [ -n "$wizard_pid" ]; then
        kill "$wizard_pid" 2> /dev/null || true
    fi
    WINEPREFIX=$prefix timeout 20 wineserver -k 2> /dev/null || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2> /dev/null || true
        wait "$xvfb" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

die() {
    echo "$name: FAIL: $*" >&2
    for file in "$work"/*.out "$work"/*.err; do
        [ -s "$file" ] || continue
        echo "--- $(basename "$file")" >&2
        tr -d '\r' < "$file" | grep -v '^ALSA lib' | tail -n 40 >&2
    done
    exit 1
}

# --- The package, the prefix and the display ----------------------------------------------------

package=$build/demo/TarvUpdate.Bin
if [ ! -f "$package" ]; then
    maker=${TARV_MAKE_PACKAGE:-$repo/build/default/tests/tarv-make-package}
    [ -x "$maker" ] || die "no demo package in $build/demo and no $maker to write one"
    "$maker" demo "$work/demo" > /dev/null
    package=$work/demo/TarvUpdate.Bin
fi
# Wine's Z: drive is the whole file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# shellcheck source-path=SCRIPTDIR source=wine-prefix.sh
. "$repo/tests/windows/wine-prefix.sh"
use_wine_prefix "$prefix"
# Without a window manager Wine draws the pages' captions and frames itself. The server this
# leaves is waited for: the display is set only below.
undecorated() {
    if ! grep -q '"Decorated"="N"' "$prefix/user.reg" 2> /dev/null; then
        timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f \
            > /dev/null 2>&1 || return 1
    fi
    timeout 60 wineserver -w
}
make_wine_prefix undecorated || die "could not make the Wine prefix $prefix"

# Xvfb picks a free display itself and says its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2> /dev/null || die "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb was not up in 10 s"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# Wine's wineboot ends the session only when every window agrees: a forced end, which asks
# nothing, is WM_ENDSESSION sent as Windows sends it, by the build's tarv-end-session TITLE.
end_session=$build/tests/windows/tarv-end-session.exe
[ -f "$end_session" ] || die "no $end_session in the build"
# The desktop's shell starts the wizard with no console and no standard error: tarv-start-bare.
start_bare=$build/tests/windows/tarv-start-bare.exe
[ -f "$start_bare" ] || die "no $start_bare in the build"

# --- Driving one run ------------------------------------------------------------------------------

scenario=
trace=
# start_wizard SCENARIO ARGS...: starts the wizard with the trace on, its log in the work folder,
# in the folder $here (default: the work folder). With $bare set, as the desktop starts it: with
# no console and no standard error (standard output stays the trace's).
here=
bare=
start_wizard() {
    scenario=$1
    shift
    trace=$work/$scenario.out
    rm -f "$work/$scenario.log"
    : > "$trace"
    local program=("$wizard")
    if [ -n "$bare" ]; then
        program=("$start_bare" "$(windows_path "$wizard")")
    fi
    (
        cd "${here:-$work}"
        TARV_TRACE_WINDOWS=1 exec timeout -k 5 "$run_limit" wine "${program[@]}" \
            --log "$(windows_path "$work/$scenario.log")" "$@" > "$trace" 2> "$work/$scenario.err"
    ) &
    wizard_pid=$!
    here=
    bare=
    echo "== $scenario"
}

# The trace without Windows' line ends.
trace_lines() { tr -d '\r' < "$trace"; }

# wait_for PATTERN [COUNT]: waits until COUNT (default 1) lines of the trace match the extended
# regular expression.
wait_for() {
    local deadline=$((SECONDS + wait_limit))
    until [ "$(trace_lines | grep -Ec -- "$1")" -ge "${2:-1}" ]; do
        kill -0 "$wizard_pid" 2> /dev/null || die "$scenario: the wizard ended before '$1'"
        [ "$SECONDS" -lt "$deadline" ] || die "$scenario: no '$1' in ${wait_limit} s"
        sleep 0.1
    done
}

# wait_for_log: waits until the run's line is in the log (one write), and prints it.
wait_for_log() {
    local log=$work/$scenario.log deadline=$((SECONDS + wait_limit))
    until [ -s "$log" ]; do
        [ "$SECONDS" -lt "$deadline" ] || die "$scenario: no line in the log in ${wait_limit} s"
        sleep 0.1
    done
    cat "$log"
}

# expect_exit STATUS: waits for the wizard to end and checks its exit status.
expect_exit() {
    local deadline=$((SECONDS + wait_limit)) status=0
    while kill -0 "$wizard_pid" 2> /dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || die "$scenario: the wizard did not end in ${wait_limit} s"
        sleep 0.1
    done
    wait "$wizard_pid" || status=$?
    wizard_pid=
    [ "$status" -eq "$1" ] || die "$scenario: exit status $status, expected $1"
    # The simulated devices saw a correct host, and the link and the marker were let go.
    if grep -a '^tarv-updater: ' "$work/$scenario.err"; then
        die "$scenario: the simulator's end check found faults"
    fi
}

# window TITLE: the visible window with exactly that title.
window() {
    local id deadline=$((SECONDS + wait_limit))
    until id=$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1) && [ -n "$id" ]; do
        [ "$SECONDS" -lt "$deadline" ] || die "$scenario: no window '$1' in ${wait_limit} s"
        sleep 0.1
    done
    echo "$id"
}

# press TITLE KEY: gives the window the keyboard and presses KEY there, as a person would.
press() {
    local id
    id=$(window "$1")
    timeout 10 xdotool windowfocus --sync "$id" || die "$scenario: could not focus '$1'"
    xdotool key "$2"
}

# shot NAME TITLE|root [--still]: a picture of that window (or of the screen) as OUTDIR/NAME.png.
# A picture of a handful of colours is a window not drawn yet: in a new Wine prefix a page or the
# file dialog shows a moment before its contents. It is taken again until it is drawn. With
# --still, for a page that does not change, also until two pictures in a row after it differ by
# no more than a blinking caret: the welcome page shows its frame and buttons before its notes
# and side picture.
shot() {
    local target=root
    if [ "$2" != root ]; then
        target=$(window "$2")
    fi
    local picture=$out_dir/$1.png previous=$work/previous.png
    local deadline=$((SECONDS + wait_limit)) colours=0 settled=0 changed
    rm -f "$previous"
    while :; do
        timeout 20 import -window "$target" "$picture" || die "$scenario: no picture of $2"
        colours=$(identify -format '%k' "$picture")
        if [ "$colours" -ge 32 ]; then
            [ "${3:-}" = --still ] || break
            if [ -f "$previous" ]; then
                changed=$(compare -metric AE "$previous" "$picture" null: 2>&1 || true)
                if awk -v n="$changed" 'BEGIN { exit !(n ~ /^[0-9.e+]+$/ && n + 0 <= 64) }'; then
                    settled=$((settled + 1))
                    [ "$settled" -lt 2 ] || break
                else
                    settled=0
                fi
            fi
            cp "$picture" "$previous"
        fi
        [ "$SECONDS" -lt "$deadline" ] ||
            die "$scenario: $1.png not drawn ($colours colours) or still changing after ${wait_limit} s"
        sleep 0.5
    done
    echo "picture: $picture"
}

# in_order PATTERN...: each pattern matches a line of the trace after the previous one's.
in_order() {
    local from=0 at
    for pattern in "$@"; do
        at=$(trace_lines | tail -n +$((from + 1)) | grep -En -m 1 -- "$pattern" | cut -d: -f1) ||
            true
        [ -n "$at" ] || die "$scenario: no '$pattern' after line $from of the trace"
        from=$((from + at))
    done
}

# log_field LINE NAME: a field of a log line whose value is a string or null.
log_field() { sed -E 's/.*"'"$2"'":("([^"\\]|\\.)*"|null).*/\1/' <<< "$1"; }

page=Updata\ tools\ V1.2
box=tarv-updater
MSG_ADDRESS_RECORD='Send address command faile,please connect usb cable to device !'
STATUS_FAILURE='Updata faile,please connect usb cable to device !'

# --- The scenarios ------------------------------------------------------------------------------

# No package named and none beside the program: the one in the current folder, with its release
# notes. The welcome page shows them; Esc is Cancel there, which ends the program at once. These
# notes were written on an older desktop, in Windows-1252 (the ANSI code page of Wine's English
# locale), and have a line longer than the box: the letters are the code page's, and the long
# line goes on to the right, neither wrapped nor with a scroll bar.
here=$work/notes
mkdir -p "$here"
cp "$package" "$here/"
printf '%b\r\n' 'Tarv device update, demo package' '' \
    'Program P210: faster start after power on.' 'Sound S118: new voice prompts (fran\xE7ais, espa\xF1ol).' \
    'Map M305: updated routes around Z\xFCrich and M\xFCnchen; the long line of this box goes on to the right, as far as it needs, and the caret keys scroll to it.' \
    '' 'Keep the USB cable connected until the update has finished \x96 \x93Updata success !\x94.' \
    > "$here/readme.txt"
start_wizard welcome --simulate --sim-plug-in 0
wait_for "^window: tarv::CWelcomeDlg $page\$"
shot 1-welcome "$page" --still
press "$page" Escape
expect_exit 0
[ ! -s "$work/welcome.log" ] || die "welcome: a run was logged though none started"
trace_lines | grep -q '^window: tarv::CStartDlg' && die "welcome: Cancel went on to the start page"

# The demo through every page: Next at once, Start once the device is plugged in (4 s after the
# start, at a real device's pace), the run, its success; Quit by Esc.
start_wizard success --simulate --sim-start --sim-plug-in 4000 "$(windows_path "$package")"
wait_for "^window: tarv::CStartDlg $page\$"
shot 2-start "$page"
trace_lines | grep -q '^operator: Start' && die "success: the picture of the start page came late"
wait_for '^status: Update:([3-9][0-9]|100)% complete'
shot 3-progress "$page"
wait_for '^status: Updata success !$'
line=$(wait_for_log)
shot 4-success "$page"
in_order "^window: tarv::CWelcomeDlg $page\$" '^operator: Next$' "^window: tarv::CStartDlg $page\$" \
    '^operator: Start$' "^window: tarv::CProgressDlg $page\$" '^status: To updata ,please wait' \
    '^status: Erase old data' '^status: Update:100% complete' '^status: Updata success !$' \
    '^sound: success'
trace_lines | grep -q '^window: MessageBox' && die "success: a message box showed"
[ "$(log_field "$line" result)" = '"success"' ] || die "success: the log says $line"
press "$page" Escape
expect_exit 0

# A device that refuses every write: the run's box says which step failed (its line is in the
# log before the box waits), OK answers it, and the status line says the update failed.
start_wizard failure --simulate --sim-start --sim-instant --sim-plug-in 0 \
    --sim-fault refuse-writes "$(windows_path "$package")"
wait_for "^window: MessageBox $box: $MSG_ADDRESS_RECORD\$"
line=$(wait_for_log)
[ "$(log_field "$line" result)" = '"failure"' ] || die "failure: the log says $line"
[ "$(log_field "$line" message)" = "\"$MSG_ADDRESS_RECORD\"" ] || die "failure: the log says $line"
shot 5-failure-box root
trace_lines | grep -q "^status: $STATUS_FAILURE\$" && die "failure: the run went on past its box"
press "$box" Return
wait_for "^status: $STATUS_FAILURE\$"
shot 6-failure "$page"
press "$page" Escape
expect_exit 0

# ask_stop WINDOW COUNT KEY: Esc on WINDOW during the writes asks the stop question (the COUNTth
# time), and KEY answers it.
ask_stop() {
    press "$1" Escape
    wait_for "^window: MessageBox $box: An update is running\\." "$2"
    press "$box" "$3"
}
# wait_writing PATTERN: waits for one more line matching PATTERN than the trace has now.
wait_writing() { wait_for "$1" $(($(trace_lines | grep -Ec -- "$1") + 1)); }
# enter_and_esc_answer_no WINDOW: the stop question asked twice during the writes, answered by
# Enter and then by Esc; after each the run is seen writing on.
enter_and_esc_answer_no() {
    wait_for '^status: Update:[0-9]+% complete'
    ask_stop "$1" 1 Return
    wait_writing '^status: Update:[0-9]+% complete'
    ask_stop "$1" 2 Escape
    wait_writing '^status: Update:[0-9]+% complete'
}

# Quit during the writes asks first; Enter and Esc on the question both answer No (the default):
# the run goes on after each and ends in success, and nothing is stopped.
start_wizard stop-keys --simulate --sim-start --sim-plug-in 0 "$(windows_path "$package")"
enter_and_esc_answer_no "$page"
wait_for '^status: Updata success !$'
line=$(wait_for_log)
[ "$(log_field "$line" result)" = '"success"' ] || die "stop-keys: the log says $line"
trace_lines | grep -q '^status: Update stopped$' && die "stop-keys: No stopped the run"
press "$page" Escape
expect_exit 0

# Yes to the question stops the run: "Update stopped", the log line says so, and the wizard ends
# with status 1.
start_wizard stop --simulate --sim-start --sim-plug-in 0 "$(windows_path "$package")"
wait_for '^status: Update:[0-9]+% complete'
press "$page" Escape
wait_for "^window: MessageBox $box: An update is running\."
shot 7-stop-question root
press "$box" y
wait_for '^status: Update stopped$'
expect_exit 1
line=$(cat "$work/stop.log")
[ "$(log_field "$line" result)" = '"stopped"' ] || die "stop: the log says $line"
trace_lines | grep -q '^status: Updata success' && die "stop: the run was not stopped"

# Windows ends the session during the writes, at a real device's pace. Asked first (wineboot -e,
# as a log off asks), the page refuses with the reason set and the run goes on. Ended anyway
# (forced), the run stops as by Yes to the stop question: "Update stopped", its line written
# before the page answers, every window closed, and the status is 128 + 1, as SIGHUP on Linux.
start_wizard session-end --simulate --sim-start --sim-plug-in 0 "$(windows_path "$package")"
wait_for '^status: Update:[0-9]+% complete'
timeout "$wait_limit" wineboot -e && die "session-end: the session was let end during the writes"
wait_for '^session: end refused: a device is being written$'
wait_for '^status: Update:[0-9]+% complete' $(($(trace_lines | grep -c '^status: Update:') + 1))
trace_lines | grep -Eq '^(session: ends|status: Update stopped)$' &&
    die "session-end: the refused end stopped the run"
timeout "$wait_limit" wine "$end_session" "$page" || die "session-end: WM_ENDSESSION not sent"
[ -s "$work/session-end.log" ] || die "session-end: no line in the log once the page answered"
expect_exit 129
in_order '^session: end refused' '^session: ends$' '^status: Update stopped$'
line=$(cat "$work/session-end.log")
[ "$(log_field "$line" result)" = '"stopped"' ] || die "session-end: the log says $line"
trace_lines | grep -q '^status: Updata success' && die "session-end: the run was not stopped"
trace_lines | grep -q '^window: MessageBox' && die "session-end: a box showed"

# With no device being written the end is let happen, through wineboot itself: on the welcome
# page the program ends at once, with 128 + 1 and no run.
start_wizard session-idle --simulate --sim-plug-in 0 "$(windows_path "$package")"
wait_for "^window: tarv::CWelcomeDlg $page\$"
timeout "$wait_limit" wineboot -e || die "session-idle: the welcome page refused the end"
expect_exit 129
trace_lines | grep -q '^session: end refused' && die "session-idle: the end was refused"
[ ! -s "$work/session-idle.log" ] || die "session-idle: a run was logged though none started"

# Continuous mode over two simulated devices: the operator ticks it on the start page; after
# each run the page waits with its notice and Other device, and the poll takes the next device
# onto a new page by itself. Each run has its line.
start_wizard continuous --simulate --sim-start --sim-instant --sim-plug-in 0 --sim-devices 2 \
    "$(windows_path "$package")"
wait_for "^window: tarv::CProgressDlg $page\$" 2
wait_for '^status: Updata success !$' 2
wait_for '^notice: If you need to continue, please connect the USB cable to the new machine !( / Today: [0-9]+ updated, [0-9]+ failed)?$' 2
shot 8-continuous "$page"
in_order '^operator: continuous mode$' '^operator: Start$' "^window: tarv::CProgressDlg" \
    '^status: Updata success !$' '^notice: If you need to continue' \
    "^window: tarv::CProgressDlg" '^status: Updata success !$' '^notice: If you need to continue'
[ "$(grep -c '"result":"success"' "$work/continuous.log")" -eq 2 ] ||
    die "continuous: the log has $(cat "$work/continuous.log")"
# Each page comes up with its run's first status, never the template's bare "Progress:".
[ "$(trace_lines | grep -B1 '^window: tarv::CProgressDlg' | grep -c '^status: To updata ,please wait')" -eq 2 ] ||
    die "continuous: a page showed before its first status"
press "$page" Escape
expect_exit 0

# Continuous mode's page asks the same question: Enter and Esc answer No, and the run ends in
# success.
start_wizard continuous-stop-keys --simulate --sim-start --sim-plug-in 0 --sim-devices 1 \
    "$(windows_path "$package")"
wait_for '^operator: continuous mode$'
enter_and_esc_answer_no "$page"
wait_for '^notice: If you need to continue'
line=$(wait_for_log)
[ "$(log_field "$line" result)" = '"success"' ] || die "continuous-stop-keys: the log says $line"
press "$page" Escape
expect_exit 0

# No package anywhere: the file dialog asks for one; Cancel there, and a box says what was
# looked for, and where.
mkdir -p "$work/empty"
here=$work/empty
start_wizard no-package --simulate
wait_for '^window: #32770 Open the update package$'
shot 9-package-dialog 'Open the update package' --still
press 'Open the update package' Escape
wait_for "^window: MessageBox $box: Open updata file faile ! / There is no TarvUpdate.Bin beside the program \\(.*\\) or in the current folder \\(Z:.*\\\\empty\\\\\\), and none was chosen\\.\$"
press "$box" Return
expect_exit 1

# A package named at a long path (some 250 characters) that is not there: the box names it whole,
# the path wrapped inside the box, which stays within the screen, rather than cut at its edge.
long=$work
while [ ${#long} -lt 230 ]; do long=$long/operator-station-folder-${#long}; done
start_wizard long-path --simulate "$(windows_path "$long/TarvUpdate.Bin")"
wait_for "^window: MessageBox $box: Open updata file faile ! / The package file Z:"
shot 11-long-path "$box"
eval "$(xdotool getwindowgeometry --shell "$(window "$box")")"
[ "$((X + WIDTH))" -le 1024 ] && [ "$X" -ge 0 ] || die "long-path: the box is wider than the screen"
press "$box" Return
expect_exit 1

# Two packages dropped on the program at once: the desktop's shell starts it without a console or
# standard error, so the box says what is wrong with its command line, where a console would have
# had the text; no page, no device touched, and 2 once the box is answered.
bare=1
start_wizard two-packages "$package" "$package"
wait_for "^window: MessageBox $box: The following argument was not expected: .*TarvUpdate\\.Bin / $box takes one update package, or none: "
press "$box" Return
expect_exit 2
trace_lines | grep -q '^window: tarv::' && die "two-packages: a page showed"
[ -s "$work/two-packages.log" ] && die "two-packages: a run was logged"

# Gang mode: three ports, each with a device from the start, the second refusing every write.
# Each place has its row; the first and the third are updated once (a device just updated is
# left alone), the second fails, and the simulated operator having no more devices to bring,
# nothing more happens. Every run has its line in the log, each device its own. With no run
# going, Esc closes the window at once; a run failed, so the status is 1.
gang=$box:\ every\ device\ at\ once
start_wizard gang --gang --simulate --sim-instant --sim-ports 3 --sim-devices 3 \
    --sim-fault 2:refuse-writes "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^gang: sim-port-1 success$'
wait_for '^gang: sim-port-3 success$'
wait_for "^gang: sim-port-2 failure: $MSG_ADDRESS_RECORD\$"
# The second may be tried again while the others still go: every run started has ended.
deadline=$((SECONDS + wait_limit))
until [ "$(trace_lines | grep -Ec '^gang: sim-port-[0-9]+ started$')" -eq \
    "$(trace_lines | grep -Ec '^gang: sim-port-[0-9]+ (success|failure|stopped|declined)')" ]; do
    [ "$SECONDS" -lt "$deadline" ] || die "gang: runs still going after ${wait_limit} s"
    sleep 0.1
done
failures=$(trace_lines | grep -c '^gang: sim-port-2 failure: ')
wait_for "^counters: Updated: 2    Failed: $failures(    Today: [0-9]+ updated, [0-9]+ failed)?\$"
shot 10-gang "$gang"
[ "$(trace_lines | grep -Eo '^gang: sim-port-[0-9]+ started$' | sort -u | wc -l)" -eq 3 ] ||
    die "gang: not three places"
trace_lines | grep -Eq '^gang: sim-port-([^123]|[0-9]{2,})' && die "gang: a place beyond the third"
trace_lines | grep -Eq '^gang: sim-port-[13] (failure|stopped|declined)' &&
    die "gang: the first or the third did not succeed"
trace_lines | grep -q '^gang: sim-port-2 success' && die "gang: the refusing device succeeded"
[ "$(trace_lines | grep -c '^gang: sim-port-[13] success$')" -eq 2 ] ||
    die "gang: a device just updated was updated again"
[ "$(trace_lines | grep -c '^sound: success')" -eq 2 ] || die "gang: not one sound per success"
trace_lines | grep -q '^window: MessageBox' && die "gang: a box showed during the runs"
in_order '^status: \[sim-port-1\] Updata success !$' '^status: \[sim-port-1\] waiting for the next'
in_order "^status: \\[sim-port-2\\] $STATUS_FAILURE\$"
log=$work/gang.log
[ "$(wc -l < "$log")" -eq $((2 + failures)) ] || die "gang: the log has $(cat "$log")"
for device in 1 3; do
    line=$(grep "\"device\":\"sim:tarv$device/0\"" "$log") || die "gang: no line for device $device"
    [ "$(log_field "$line" result)" = '"success"' ] || die "gang: the log says $line"
done
[ "$(grep -c '"device":"sim:tarv2/0".*"result":"failure"' "$log")" -eq "$failures" ] ||
    die "gang: the log has $(cat "$log")"
line=$(grep -m 1 '"device":"sim:tarv2/0"' "$log")
[ "$(log_field "$line" message)" = "\"$MSG_ADDRESS_RECORD\"" ] || die "gang: the log says $line"
press "$gang" Escape
expect_exit 1
trace_lines | grep -q '^window: MessageBox' && die "gang: closing while idle asked first"

# A series on one port, on the simulator's virtual clock: the operator unplugs the device
# updated and plugs in the next on that clock, which moves on only as the window's polls sleep
# their period on it. Both are updated, one after the other (each device's path is its own);
# none failed, so the status is 0.
start_wizard gang-series --gang --simulate --sim-instant --sim-ports 1 --sim-devices 2 \
    "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^gang: sim-port-1 success$' 2
wait_for '^counters: Updated: 2    Failed: 0(    Today: [0-9]+ updated, [0-9]+ failed)?$'
in_order '^gang: sim-port-1 started$' '^gang: sim-port-1 success$' '^gang: sim-port-1 started$' \
    '^gang: sim-port-1 success$'
for device in 1 2; do
    grep -Eq "\"device\":\"sim:tarv$device/[0-9]+\".*\"result\":\"success\"" "$work/gang-series.log" ||
        die "gang-series: the log has $(cat "$work/gang-series.log")"
done
[ "$(wc -l < "$work/gang-series.log")" -eq 2 ] ||
    die "gang-series: the log has $(cat "$work/gang-series.log")"
press "$gang" Escape
expect_exit 0

# A device that this user may not open is left alone, and why is said below the rows (with what
# to do about it on Windows); the other is updated. Nothing failed: Esc ends at once, with status 0.
start_wizard gang-hint --gang --simulate --sim-instant --sim-ports 2 --sim-fault 2:not-permitted \
    "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^gang: sim-port-1 success$'
# In Windows' terms: no udev rule to install there.
wait_for '^hint: The device is at sim:tarv2/0, but this user may not open it\. Another program has it open for itself'
trace_lines | grep -q '^gang: sim-port-2' && die "gang-hint: the device not permitted was run"
press "$gang" Escape
expect_exit 0

# Closing the station while two devices are being written, at a real device's pace, asks first;
# Enter and Esc on the question both answer No (the default): both runs go on after each, and
# both end in success.
start_wizard gang-stop-keys --gang --simulate --sim-ports 2 "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^status: \[sim-port-1\] Update:[0-9]+% complete'
wait_for '^status: \[sim-port-2\] Update:[0-9]+% complete'
asked=0
for key in Return Escape; do
    asked=$((asked + 1))
    ask_stop "$gang" "$asked" "$key"
    for port in 1 2; do
        wait_writing "^status: \\[sim-port-$port\\] Update:[0-9]+% complete"
    done
done
wait_for '^counters: Updated: 2    Failed: 0(    Today: [0-9]+ updated, [0-9]+ failed)?$'
trace_lines | grep -q '^gang: sim-port-[0-9]* stopped' && die "gang-stop-keys: No stopped a run"
[ "$(grep -c '"result":"success"' "$work/gang-stop-keys.log")" -eq 2 ] ||
    die "gang-stop-keys: the log has $(cat "$work/gang-stop-keys.log")"
press "$gang" Escape
expect_exit 0

# Yes to it stops both runs: each row says so, each line in the log, and the status is 1.
start_wizard gang-stop --gang --simulate --sim-ports 2 "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^status: \[sim-port-1\] Update:[0-9]+% complete'
wait_for '^status: \[sim-port-2\] Update:[0-9]+% complete'
press "$gang" Escape
wait_for "^window: MessageBox $box: An update is running\."
press "$box" y
expect_exit 1
for port in 1 2; do
    trace_lines | grep -q "^gang: sim-port-$port stopped: Update stopped before its end" ||
        die "gang-stop: the row of port $port does not say it was stopped"
done
[ "$(grep -c '"result":"stopped"' "$work/gang-stop.log")" -eq 2 ] ||
    die "gang-stop: the log has $(cat "$work/gang-stop.log")"
trace_lines | grep -q '^gang: .* success$' && die "gang-stop: a run was not stopped"

# The station while two devices are being written: wineboot's end is refused, a forced one stops
# both runs, each with its line, and the status is 128 + 1.
start_wizard gang-session-end --gang --simulate --sim-ports 2 "$(windows_path "$package")"
wait_for "^window: tarv::CGangWindow $gang\$"
wait_for '^status: \[sim-port-1\] Update:[0-9]+% complete'
wait_for '^status: \[sim-port-2\] Update:[0-9]+% complete'
timeout "$wait_limit" wineboot -e && die "gang-session-end: the session was let end during the writes"
wait_for '^session: end refused: a device is being written$'
trace_lines | grep -q '^gang: sim-port-[0-9]* stopped' && die "gang-session-end: the refused end stopped a run"
timeout "$wait_limit" wine "$end_session" "$gang" ||
    die "gang-session-end: WM_ENDSESSION not sent"
[ "$(grep -c '"result":"stopped"' "$work/gang-session-end.log")" -eq 2 ] ||
    die "gang-session-end: the log has $(cat "$work/gang-session-end.log") once the window answered"
expect_exit 129
for port in 1 2; do
    in_order '^session: ends$' "^gang: sim-port-$port stopped: Update stopped before its end"
done
trace_lines | grep -q '^gang: .* success$' && die "gang-session-end: a run was not stopped"

echo "$name: all scenarios passed; pictures in $out_dir"
