#!/usr/bin/env bash
# The menu entry is one the desktop reads, and the package's file type it names is one the
# desktop's type database takes: a file called TarvUpdate*.Bin is of that type, other files are
# not.
set -euo pipefail
res=$(cd "$(dirname "$0")/../../res" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop-file-validate "$res/tarv-updater.desktop"
grep -qx 'Exec=tarv-updater %f' "$res/tarv-updater.desktop" ||
    { echo "the entry does not pass the file it was opened with" >&2; exit 1; }
type=application/x-tarv-update-package
grep -qx "MimeType=$type;" "$res/tarv-updater.desktop" ||
    { echo "the entry does not name the package's type" >&2; exit 1; }

mkdir -p "$work/mime/packages"
cp "$res/tarv-updater-mime.xml" "$work/mime/packages/tarv-updater.xml"
update-mime-database "$work/mime" 2>/dev/null  # it only notes that the folder is not searched
# globs2 lines: weight:type:pattern[:flags]
grep -q "^60:$type:TarvUpdate\*\.Bin:cs" "$work/mime/globs2" ||
    { echo "the type database has no case-sensitive glob for the package" >&2; cat "$work/mime/globs2" >&2; exit 1; }
echo "menu entry and package type: fine"
