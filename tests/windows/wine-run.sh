#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: wine-run.sh PREFIX PROGRAM [ARG...].
# The prefix lives in the build folder and is made on first use, once, also when tests start in
# parallel. Wine's own diagnostics are off; the program's output and exit status pass through.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all
# Wine hands the programs their arguments and paths through the locale's character set: UTF-8,
# whatever the machine's locale is.
export LC_ALL=C.UTF-8
# No desktop integration: nothing of the test runs lands in the user's menus or file types.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || { echo "wine-run: could not make the Wine prefix $prefix" >&2; exit 1; }
        wineserver -w
    fi
) 9>"$prefix.lock"
# A Wine server that outlives each program by half a minute: one that ends as the next program
# starts leaves that program without a server ("recvmsg: Connection reset by peer"), and the
# suites start one program after another. Started here when there is none; a running one stays.
wineserver -p30 2>/dev/null || true
exec wine "$@"
