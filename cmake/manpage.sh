#!/bin/sh
# Writes a program's manual page, section 1, gzipped: cmake/manpage.sh PROGRAM OUTPUT.1.gz
#
# The page is help2man's reading of the program's own --help and --version, taken from the program
# just built, so it says what --help says. A program with subcommands gets a section for each,
# since their options are listed nowhere else: the subcommand's --help with a blank line after its
# first line and its "Options:" named for it (help2man would merge them into the program's own).
# The wizard answers --help before it opens a display, and runs offscreen all the same, so that a
# build never needs one. SOURCE_DATE_EPOCH (the build passes the Debian changelog's date) fixes the
# page's date, and gzip -9n leaves out the name and time: the same sources give the same page.
set -eu
program=$1
output=$2
name=$(basename "$program")
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --help >"$work/help"
subcommands=$(sed -n '/^Subcommands:$/,/^$/ s/^  \([a-z][a-z-]*\) .*/\1/p' "$work/help")
for sub in $subcommands; do
    printf '\n*%s*\n' "$sub" >>"$work/help"
    "$program" "$sub" --help >"$work/sub"
    sed -e "1s/\$/\n/" -e "s/^Options:\$/Options of $sub:/" "$work/sub" >>"$work/help"
done
"$program" --version >"$work/version"

# help2man reads the help through a stand-in that answers as the program did.
cat >"$work/$name" <<STANDIN
#!/bin/sh
case "\$1" in
    --version) cat "$work/version" ;;
    *) cat "$work/help" ;;
esac
STANDIN
chmod +x "$work/$name"

# The page's one-line description is the help's first line, as a phrase.
description=$(head -n 1 "$work/help" | sed -e 's/\.$//' -e 's/^\(.\)/\L\1/')
help2man --no-info --section=1 --name="$description" --output="$work/$name.1" "$work/$name"
# A list of choices joined by "|" is one word to roff, wider than the line: a break point (\:)
# after each "|" lets it wrap there, and lines set flush left, not stretched to both margins, need
# no spaces to stretch (else man warns "cannot adjust line").
sed -e '/^[.]TH /a .ad l' -e '/^[.]/!s/|/|\\:/g' "$work/$name.1" | gzip -9n -c >"$output"
