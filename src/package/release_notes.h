// The welcome page's text: three line breaks, then the lines of the release notes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarv {

// The notes' bytes as UTF-8 text. Notes that are UTF-8 are taken as they are, without a leading
// byte order mark; any others were written in a legacy code page and are decoded from
// `codePage` (platform/text_encoding.h: empty for the system's own; a name the system does not
// know is taken as empty). The text has no U+FFFD that the notes did not have: a byte that has no
// character in the code page is the character of its number.
std::string NotesText(std::string_view bytes, const std::string& codePage = {});

// Builds the welcome text from the bytes of a release-notes file, decoded as NotesText does. A
// line ends at LF, and a CR right before that LF belongs to the line end; a byte 0x1A ends the
// notes. Each line is appended with "\r\n"; a last line without a line end counts as a line.
std::string WelcomeTextFromNotes(std::span<const char> notes, const std::string& codePage = {});

// The same for the file at `path`. A missing or unreadable file gives the text without notes,
// and is not a failure.
std::string ComposeWelcomeText(const std::string& path, const std::string& codePage = {});

}  // namespace tarv
