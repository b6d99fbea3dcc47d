# shellcheck shell=bash
# Sourced by the scripts that run the cross build under Wine: the environment of a Wine prefix
# kept in the build folder, and the prefix made on first use.

# use_wine_prefix PREFIX: programs started from here on run in PREFIX. Wine's own diagnostics are
# off unless TARV_WINE_DEBUG names the channels wanted (a WINEDEBUG value).
use_wine_prefix() {
    export WINEPREFIX=$1
    export WINEDEBUG=${TARV_WINE_DEBUG:--all}
    # Wine hands the programs their arguments and paths through the locale's character set:
    # UTF-8, whatever the machine's locale is.
    export LC_ALL=C.UTF-8
    # No desktop integration, so nothing of the test runs lands in the user's menus or file
    # types, and no offer to install .NET or a browser engine (which would wait).
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
}

# make_wine_prefix [COMMAND...]: makes $WINEPREFIX if it is not there yet, once, also when
# several scripts start at the same time, and waits until the server that made it has ended.
# COMMAND, when given, runs under the same lock every time: a setting the caller's runs need.
make_wine_prefix() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            timeout 120 wineboot -i > /dev/null 2>&1 || exit 1
            timeout 60 wineserver -w
        fi
        if [ $# -gt 0 ]; then
            "$@" || exit 1
        fi
    ) 9> "$WINEPREFIX.lock"
}
