#!/usr/bin/env bash
# The Windows console under Wine against the Linux one, on the same packages and simulated
# devices: inspect's output, and each update's events, exit status and flash images, byte for
# byte. Progress events are left out of the comparison: the main thread prints the percentage it
# finds when it looks, so how many of them a run prints depends on thread timing on any system.
#
#   same_as_linux.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux_build=$(realpath "$1")
windows_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
linux_cli=$linux_build/src/cli/tarv-updater-cli
windows_cli=$windows_build/src/cli/tarv-updater-cli.exe
maker=$linux_build/tests/tarv-make-package
for program in "$linux_cli" "$maker"; do
    if [ ! -x "$program" ]; then
        echo "SKIP: no Linux build to compare with ($program)"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$maker" demo demo >/dev/null
"$maker" seeds seeds >/dev/null
# A folder whose name is not ASCII: paths are UTF-8 on both systems.
mkdir "pakete-grün-更新"
cp demo/* "pakete-grün-更新/"
mkdir linux windows

# run_side SIDE NAME PROGRAM ARGS...: one run from $work, its output, errors and exit status in
# SIDE/NAME.*. Wine's own error lines go to SIDE/NAME.wine, apart from the program's.
run_side() {
    local side=$1 name=$2
    shift 2
    set +e
    TARV_WINE_DEBUG=-all,err+all timeout 120 "$@" >"$side/$name.out" 2>"$side/$name.all" </dev/null
    echo $? >"$side/$name.status"
    set -e
    grep -E '^[0-9a-f]{4}:err:' "$side/$name.all" >"$side/$name.wine" || true
    grep -vE '^[0-9a-f]{4}:err:' "$side/$name.all" >"$side/$name.err" || true
    rm "$side/$name.all"
}

failures=0
# compare [--by-place] NAME ARGS...: runs both programs with ARGS from $work, each writing its
# flash images under its own folder (the word OUT in ARGS) and its run database in its side's
# (the word SIDE), and compares what they did. With
# --by-place (a gang's runs at once) each place's events are compared in their order, not how
# the places' lines interleave, leaving out the status lines and the runs' numbers (the order
# they ended in); and the flash images are not compared. The runs share one virtual clock, so the time estimates in their status lines and the
# records they write (seeded from its ticks) depend on how the threads interleave, on one system
# as on the other.
compare() {
    local by_place=false
    if [ "$1" = --by-place ]; then
        by_place=true
        shift
    fi
    local name=$1
    shift
    local side program
    for side in linux windows; do
        mkdir -p "$side/$name"
        local args=("${@//OUT/$side/$name}")
        args=("${args[@]//SIDE/$side}")
        # Each update records into its side's own run database unless it names one: the Wine
        # prefix's default is shared with the other Windows tests running beside this one.
        if [ "$1" = update ] && [[ " $* " != *" --db "* ]]; then
            args+=(--db "$side/$name.sqlite")
        fi
        if [ "$side" = linux ]; then
            program=("$linux_cli")
        else
            program=("$here/wine-run.sh" "$windows_build/wine-prefix" "$windows_cli")
        fi
        run_side "$side" "$name" "${program[@]}" "${args[@]}"
        if [ "$side" = windows ] && [ ! -s "windows/$name.out" ] && [ ! -s "windows/$name.err" ] &&
            ! cmp -s "linux/$name.status" "windows/$name.status"; then
            # The program ended without a word and not as on Linux, which it never does on its
            # own: Wine could not run it. Said, and run once more.
            echo "note $name: the Windows run ended with status $(cat "windows/$name.status")" \
                "and printed nothing; Wine said:"
            sed 's/^/    /' "windows/$name.wine"
            run_side "$side" "$name" "${program[@]}" "${args[@]}"
        fi
        grep -v '"event":"progress"' "$side/$name.out" >"$side/$name.events" || true
        if $by_place; then
            grep -v '"event":"status"' "$side/$name.events" | sed 's/"run":[0-9]*,//' \
                >"$side/$name.kept" || true
            awk '{ match($0, /"place":"[^"]*"/); print substr($0, RSTART, RLENGTH) "\t" NR "\t" $0 }' \
                "$side/$name.kept" | sort -t$'\t' -k1,1 -k2,2n | cut -f3- >"$side/$name.sorted"
            mv "$side/$name.sorted" "$side/$name.events"
            rm "$side/$name.kept"
            rm -rf "${side:?}/$name"
            mkdir "$side/$name"
        fi
    done
    local what differs=()
    for what in status events err; do
        cmp -s "linux/$name.$what" "windows/$name.$what" || differs+=("$what")
    done
    local image
    for image in $(cd "linux/$name" && ls); do
        cmp -s "linux/$name/$image" "windows/$name/$image" || differs+=("flash $image")
    done
    if [ "$(cd "linux/$name" && ls)" != "$(cd "windows/$name" && ls)" ]; then
        differs+=("the flash images written")
    fi
    if ((${#differs[@]} > 0)); then
        echo "FAIL $name: ${differs[*]} differ" \
            "(status $(cat "linux/$name.status") on Linux, $(cat "windows/$name.status") on Windows)"
        diff "linux/$name.events" "windows/$name.events" | head -20 || true
        diff "linux/$name.err" "windows/$name.err" | head -5 || true
        if [ -s "windows/$name.wine" ]; then
            echo "Wine said:"
            head -20 "windows/$name.wine" | sed 's/^/    /'
        fi
        failures=$((failures + 1))
    else
        echo "ok   $name (status $(cat "linux/$name.status"))"
    fi
}

for package in demo/TarvUpdate.Bin seeds/*.bin; do
    base=$(basename "$package" .bin)
    compare "inspect-json-$base" inspect --json --load-tick 1000 "$package"
    compare "inspect-text-$base" inspect --load-tick 1000 "$package"
done
compare update-demo update --json --simulate --sim-instant --sim-flash-out OUT/flash.k \
    demo/TarvUpdate.Bin
compare update-utf8-paths update --json --simulate --sim-instant \
    --sim-flash-out "OUT/flash-grün.k" "pakete-grün-更新/TarvUpdate.Bin"
compare inspect-utf8-path inspect --json --load-tick 1000 "pakete-grün-更新/TarvUpdate.Bin"
compare update-program-only update --json --simulate --sim-instant --sim-flash-out OUT/flash.k \
    seeds/program-only.bin
compare update-map-all-scrambled update --json --simulate --sim-instant \
    --sim-flash-out OUT/flash.k seeds/map-all-scrambled.bin
compare update-refused update --json --simulate --sim-instant --sim-flash-out OUT/flash.k \
    seeds/map-beyond-flash.bin
compare update-same-versions-declined update --json --no --simulate --sim-instant \
    --sim-versions P210,S118,M305 --sim-flash-out OUT/flash.k demo/TarvUpdate.Bin
compare update-same-versions-rewritten update --json --yes --simulate --sim-instant \
    --sim-versions P210,S118,M305 --sim-flash-out OUT/flash.k demo/TarvUpdate.Bin
compare update-unplugged update --json --simulate --sim-instant --sim-fault unplug-after=150 \
    --sim-flash-out OUT/flash.k demo/TarvUpdate.Bin
compare update-continuous update --json --continuous --simulate --sim-instant --sim-devices 3 \
    --sim-fault 2:garbage --sim-flash-out OUT/flash.k demo/TarvUpdate.Bin
# The run database: a series recorded on each side, then its history as each side reads it.
compare history-series update --json --continuous --simulate --sim-instant --sim-devices 3 \
    --sim-fault 2:garbage --db SIDE/runs.sqlite --station line-1 demo/TarvUpdate.Bin
compare history-summary history --db SIDE/runs.sqlite --summary --json
compare history-summary-text history --db SIDE/runs.sqlite --summary --station line-1
compare history-failed-unit history --db SIDE/runs.sqlite --unit SIM-000002 --summary --csv
compare history-missing history --db none.sqlite
compare --by-place update-gang update --json --gang --simulate --sim-instant --sim-ports 3 \
    --sim-fault 2:unplug-after=40 --sim-flash-out OUT/flash.k demo/TarvUpdate.Bin

# The package's path as each program writes it as text, for the folder whose name is not ASCII:
# the log's `package` field of a run, and the line saying that a package that is not there
# cannot be opened. Each is the absolute path in UTF-8 exactly once, as each system names it
# (Wine's Z: drive is the whole file system, its separator the backslash).
# check_paths SIDE FOLDER SEPARATOR PROGRAM...: FOLDER is the folder's absolute name on SIDE.
check_paths() {
    local side=$1 folder=$2 separator=$3
    shift 3
    local package=$folder${separator}TarvUpdate.Bin missing=$folder${separator}none.Bin
    run_side "$side" paths-run "$@" update --simulate --sim-instant --log "$side/paths.log" \
        "pakete-grün-更新/TarvUpdate.Bin"
    run_side "$side" paths-missing "$@" update --simulate --sim-instant "pakete-grün-更新/none.Bin"
    # As JSON has the string: a backslash doubled, every other byte as it is.
    local field="\"package\":\"${package//\\/\\\\}\""
    local hint="tarv-updater-cli: The package file $missing cannot be opened: there is no such file."
    local wrong=()
    grep -qF -- "$field" "$side/paths.log" 2>/dev/null || wrong+=("the log's package field")
    grep -qxF -- "$hint" "$side/paths-missing.err" || wrong+=("the line for the missing package")
    if ((${#wrong[@]} > 0)); then
        echo "FAIL paths-$side: ${wrong[*]} not the UTF-8 path expected"
        echo "    expected $field"
        echo "    log:     $(cat "$side/paths.log" 2>/dev/null)"
        echo "    expected $hint"
        sed 's/^/    stderr:  /' "$side/paths-missing.err"
        failures=$((failures + 1))
    else
        echo "ok   paths-$side"
    fi
}
check_paths linux "$work/pakete-grün-更新" / "$linux_cli"
check_paths windows "Z:${work//\//\\}\\pakete-grün-更新" '\' \
    "$here/wine-run.sh" "$windows_build/wine-prefix" "$windows_cli"

if ((failures > 0)); then
    echo "$failures of the comparisons differ"
    exit 1
fi
