#!/bin/bash
# The rooms of src/ and which rooms each may include from. Dependencies point one way, downward:
# a room names only rooms below it, so that the core builds and tests without a front end, a
# toolkit, the simulator or a HID backend.
#
# check_rooms.sh SOURCE_DIR: lists every include that leaves its room's allowance and fails if
# there is one.
set -u
src="${1:?usage: check_rooms.sh SOURCE_DIR}/src"

# room: the rooms it may include from (itself always).
declare -A ALLOWED=(
    [base]=""
    [device]=""
    [platform]="base"
    [package]="base device platform"
    [link]="base device platform"
    [link/hidapi]="base device platform link"
    [link/winhid]="base device platform link"
    [sim]="base device platform link"
    [update]="base device platform package link"
    [rundb]="base device platform package link update"
    [station]="base device platform package link update rundb"
    [rig]="base device platform package link update station rundb sim link/hidapi link/winhid"
    [wizard]="base device platform package link update station rundb"
    [cli]="base device platform package link update station rundb rig"
    [app]="base device platform package link update station rundb rig wizard"
    [winapp]="base device platform package link update station rundb rig wizard"
)
# What no room below the front ends may include: a toolkit, the command-line parser, a HID
# backend's own header; the system's headers stay in platform/<system> and the backends.
FRONT_ONLY='^#include <(Q[A-Za-z]*|CLI/[^>]*)>'
SYSTEM_ONLY='^#include <(windows|hidapi|hidusage|hidsdi|hidpi|setupapi|systemd/[^>]*|sys/[^>]*|unistd|fcntl|poll|linux/[^>]*)\.?h?>'

# The room of a file: its first folder under src/, or the first two where the first is split.
room_of() {
    local rel="${1#"$src"/}"
    local first="${rel%%/*}"
    local rest="${rel#*/}"
    local second="${rest%%/*}"
    if [[ -n "${ALLOWED[$first/$second]+x}" ]]; then
        echo "$first/$second"
    else
        echo "$first"
    fi
}

failures=0
complain() {
    echo "$1"
    failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
    room=$(room_of "$file")
    # platform/linux and platform/windows hold the system calls: below everything but base.
    case "$room" in
    platform) [[ "$file" == "$src"/platform/linux/* || "$file" == "$src"/platform/windows/* ]] &&
        system_room=1 || system_room=0 ;;
    link/hidapi | link/winhid | app | winapp) system_room=1 ;;
    *) system_room=0 ;;
    esac
    if [[ -z "${ALLOWED[$room]+x}" ]]; then
        complain "$file: room '$room' is not in this list; say what it may include"
        continue
    fi
    allowed=" $room ${ALLOWED[$room]} "
    while IFS= read -r line; do
        target="${line#\#include \"}"
        target="${target%%\"*}"
        [[ "$target" == */* ]] || continue # a generated header beside its source
        first="${target%%/*}"
        rest="${target#*/}"
        second="${rest%%/*}"
        target_room="$first"
        [[ "$rest" == */* && -n "${ALLOWED[$first/$second]+x}" ]] && target_room="$first/$second"
        if [[ "$allowed" != *" $target_room "* ]]; then
            complain "$file: room '$room' includes \"$target\" from room '$target_room'"
        fi
    done < <(grep -E '^#include "' "$file")
    case "$room" in
    cli | rig | app | winapp) ;;
    *) grep -HnE "$FRONT_ONLY" "$file" | sed 's/$/  (only a front end or the assembly may)/' |
        while IFS= read -r hit; do echo "$hit"; done | grep . && failures=$((failures + 1)) ;;
    esac
    if [[ $system_room == 0 ]]; then
        grep -HnE "$SYSTEM_ONLY" "$file" | sed 's/$/  (a system header outside platform\/<system>)/' |
            grep . && failures=$((failures + 1))
    fi
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((failures > 0)); then
    echo "$failures include(s) leave their room"
    exit 1
fi
echo "every include stays within its room's allowance"
