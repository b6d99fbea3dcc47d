/*
 * Checks how release notes become the welcome text. The text is three CR LF, then the notes with
 * every line ended by CR LF, cut at the first 0x1A byte, and read as UTF-8 when the notes are
 * valid UTF-8, else in a legacy code page. The table tests call WelcomeTextFromNotes and NotesText
 * on strings. The last two tests read a file through ComposeWelcomeText, where a missing file or a
 * folder gives the lead alone.
 */
#include "package/release_notes.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/text_encoding.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

// Every welcome text starts with this lead, even when the notes are empty.
const std::string LEAD = "\r\n\r\n\r\n";

std::string Welcome(const std::string& notes) {
    return WelcomeTextFromNotes(notes);
}

struct NotesCase {
    const char* name;
    std::string notes;
    std::string expected;  // after the three leading line breaks
};

TEST(WelcomeText, FollowsTheReleaseNotesLineRules) {
    const std::string longLine(100000, 'x');
    // Only LF ends a line, and it takes the one CR just before it along. Any other CR stays as
    // text, so "a\r" becomes "a\r\r\n". A last line without an LF still gains CR LF.
    const NotesCase cases[] = {
        {"empty file", "", ""},
        {"two lines, no final line end", "one\ntwo", "one\r\ntwo\r\n"},
        {"two lines, final LF", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"two lines, CR LF", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"empty lines are kept", "\n\na\n", "\r\n\r\na\r\n"},
        {"lone CR stays in the line", "a\rb\n", "a\rb\r\n"},
        {"only the CR before LF belongs to the line end", "a\r\r\n", "a\r\r\n"},
        {"CR at the end of the file stays", "a\r", "a\r\r\n"},
        {"0x1A ends the notes",
         "first\nsec\x1A"
         "ond\nthird\n",
         "first\r\nsec\r\n"},
        {"0x1A first",
         "\x1A"
         "hidden\n",
         ""},
        {"a long line is taken whole", longLine + "\nend", longLine + "\r\nend\r\n"},
    };
    for (const NotesCase& c : cases) {
        EXPECT_EQ(Welcome(c.notes), LEAD + c.expected) << c.name;
    }
}

struct EncodingCase {
    const char* name;
    std::string codePage;  // empty: the system's legacy code page
    std::string notes;
    std::string expected;  // UTF-8
};

// Notes are UTF-8 when they can be, else in a legacy code page. The system's own is Windows-1252
// on Linux, and the ANSI code page on Windows, which is 1252 for the English and C locales the
// Windows tests run Wine in.
TEST(WelcomeText, NotesThatAreNotUtf8AreReadInALegacyCodePage) {
    // A single byte that is not valid UTF-8 makes the whole file legacy: in "é and \xE9", the two
    // bytes of the UTF-8 é are read in Windows-1252 as Ã and ©. A byte order mark is dropped
    // either way.
    const EncodingCase cases[] = {
        {"ASCII", "", "Map M305\n", "Map M305\n"},
        {"Latin-1 letters", "",
         "Gr\xF6\xDF"
         "e \xFC"
         "ber \xE9t\xE9\n",
         "Gr\u00F6\u00DF"
         "e \u00FCber \u00E9t\u00E9\n"},
        {"Windows-1252's 0x80 to 0x9F", "", "\x80 5, \x93quoted\x94 \x85 \x96\n",
         "\u20AC 5, \u201Cquoted\u201D \u2026 \u2013\n"},
        {"valid UTF-8 stays", "",
         "Gr\u00F6\u00DF"
         "e \u20AC \U0001F4E6\n",
         "Gr\u00F6\u00DF"
         "e \u20AC \U0001F4E6\n"},
        {"a byte order mark is not text", "",
         "\xEF\xBB\xBF"
         "caf\u00E9\n",
         "caf\u00E9\n"},
        {"a byte order mark before legacy bytes", "",
         "\xEF\xBB\xBF"
         "caf\xE9\n",
         "caf\u00E9\n"},
        {"one legacy byte makes the whole file legacy", "", "\u00E9 and \xE9\n",
         "\u00C3\u00A9 and \u00E9\n"},
        {"UTF-8 cut short is not UTF-8", "", "caf\xC3", "caf\u00C3"},
        {"an overlong form is not UTF-8", "", "\xC0\xAF", "\u00C0\u00AF"},
        {"a surrogate is not UTF-8", "", "\xED\xA0\x80", "\u00ED\u00A0\u20AC"},
        {"past U+10FFFF is not UTF-8", "", "\xF4\x90\x80\x80", "\u00F4\u0090\u20AC\u20AC"},
        // 0x81 has no character in Windows-1252: it is U+0081, as Windows reads it, not U+FFFD.
        {"a byte without a character", "",
         "a\x81"
         "b\x8D\x8F\x90\x9D",
         "a\u0081"
         "b\u008D\u008F\u0090\u009D"},
        {"a code page named", "WINDOWS-1250", "\x8A\x9A\xB9\xE8", "\u0160\u0161\u0105\u010D"},
        {"an ISO page named", "ISO-8859-2", "\xA1\xB1\xE8", "\u0104\u0105\u010D"},
        {"a DOS page named", "IBM437", "\x81\xB0\xC9", "\u00FC\u2591\u2554"},
        {"a named page leaves UTF-8 alone", "WINDOWS-1250", "\u00E9\n", "\u00E9\n"},
    };
    for (const EncodingCase& c : cases) {
        EXPECT_EQ(NotesText(c.notes, c.codePage), c.expected) << c.name;
    }
}

TEST(WelcomeText, LegacyNotesKeepTheLineRules) {
    // The line rules apply after decoding: 0x93 and 0x94 become curly quotes, and everything from
    // 0x1A on is dropped.
    EXPECT_EQ(WelcomeTextFromNotes(std::string_view("caf\xE9\r\n\x93two\x94\x1A\xE9tail")),
              LEAD + "caf\u00E9\r\n\u201Ctwo\u201D\r\n");
    EXPECT_EQ(WelcomeTextFromNotes(std::string_view("\xEF\xBB\xBFone\ntwo")),
              LEAD + "one\r\ntwo\r\n");
}

TEST(WelcomeText, CodePagesAreKnownByTheirNames) {
    // Names are matched regardless of case ("windows-1250"), and the empty name stands for the
    // system's page.
    for (const char* name : {"", "WINDOWS-1252", "windows-1250", "ISO-8859-2", "IBM437"}) {
        EXPECT_TRUE(platform::IsKnownCodePage(name)) << name;
    }
    for (const char* name : {"KLINGON", "WINDOWS-", "ISO-8859-99", "CP99999"}) {
        // For an unknown name, DecodeLegacyText gives nullopt rather than decoding in some other
        // page.
        EXPECT_FALSE(platform::IsKnownCodePage(name)) << name;
        EXPECT_EQ(platform::DecodeLegacyText("x", name), std::nullopt) << name;
    }
}

TEST(WelcomeText, ReadsTheNotesFileAndIgnoresOneThatIsMissing) {
    testing::TempDir dir;
    // The file ends at 0x1A, so " tail" is dropped.
    testing::WriteFile(dir / "readme.txt", std::string_view("Line 1\r\nLine 2\x1A tail"));
    std::filesystem::create_directory(dir.path() / "folder");

    EXPECT_EQ(ComposeWelcomeText(dir / "readme.txt"), LEAD + "Line 1\r\nLine 2\r\n");
    EXPECT_EQ(ComposeWelcomeText(dir / "missing.txt"), LEAD);
    EXPECT_EQ(ComposeWelcomeText(dir / "folder"), LEAD);
}

TEST(WelcomeText, ReadsLegacyNotesInTheCodePageGiven) {
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "readme.txt", std::string_view("\xA3\xB3\xF3"
                                                                   "d\xBC\r\n"));

    // The same bytes give different letters in ISO-8859-2 and in the system page, so the page
    // named is the one used.
    EXPECT_EQ(ComposeWelcomeText(dir / "readme.txt", "ISO-8859-2"),
              LEAD + "\u0141\u0142\u00F3d\u017A\r\n");
    EXPECT_EQ(ComposeWelcomeText(dir / "readme.txt"), LEAD + "\u00A3\u00B3\u00F3d\u00BC\r\n");
}

}  // namespace
}  // namespace tarv
