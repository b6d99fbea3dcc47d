#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: wine-run.sh PREFIX PROGRAM [ARG...].
# The prefix lives in the build folder and is made on first use, once, also when tests start in
# parallel. Wine's own diagnostics are off (see wine-prefix.sh); the program's output and exit
# status pass through.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source-path=SCRIPTDIR source=wine-prefix.sh
. "$here/wine-prefix.sh"
use_wine_prefix "$1"
shift
# The programs make their windows without a display, with Wine's null driver: a test of the
# dialogs needs no X server, and nothing of the suites shows on one. Set once in the prefix; the
# server of the setting is waited for, so that the next program's session starts with it.
headless() {
    if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f \
            </dev/null >/dev/null 2>&1 || return 1
        timeout 60 wineserver -w
    fi
}
make_wine_prefix headless ||
    { echo "wine-run: could not make the Wine prefix $WINEPREFIX" >&2; exit 1; }
# A Wine server that outlives each program by half a minute: one that ends as the next program
# starts leaves that program without a server ("recvmsg: Connection reset by peer"), and the
# suites start one program after another. The program that starts a server also starts the
# session's own processes (services, the desktop), which live as long as the server and keep the
# program's output open: a test would last until the server ends. So the first to find no server
# starts one and its session here, under the lock, with none of our output and not the lock file
# open in either.
(
    flock 9
    if wineserver -p30 9>&- >/dev/null 2>&1; then
        wine cmd /c exit 9>&- </dev/null >/dev/null 2>&1 || true
    fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
