// Paths that are not ASCII, as text: in the package's hint and in the run log they are UTF-8
// once, on every system. (On Windows a path taken from and given back as a plain string went
// through the ANSI code page on the way in and UTF-8 on the way out: "GrÃ¶Ãe" for "Größe".)
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "link/hid_link.h"
#include "platform/files.h"
#include "sim/simulator.h"
#include "support/fake_clock.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "station/package_gate.h"
#include "station/run_log.h"
#include "update/update_run.h"

namespace tarv {
namespace {

const std::string SEPARATOR(1, static_cast<char>(std::filesystem::path::preferred_separator));

struct NameCase {
    const char* name;  // UTF-8
    std::u16string letters;
};

const NameCase NAMES[] = {
    {"plain", u"plain"},
    {"Gr\u00F6\u00DF"
     "e \u00FCmlaut",
     u"Gr\u00F6\u00DF"
     "e \u00FCmlaut"},
    {"pakete-gr\u00FCn-\u66F4\u65B0", u"pakete-gr\u00FCn-\u66F4\u65B0"},
    {"\U0001F4E6 box", u"\U0001F4E6 box"},  // past the 16-bit plane: a surrogate pair on Windows
};

// What the text means to the system is the letters it says, and a file made through the path is
// the one the core opens by the same text.
TEST(Utf8Paths, TextAndPathSayTheSameLetters) {
    testing::TempDir dir;
    for (const NameCase& c : NAMES) {
        const std::filesystem::path path = PathFromText(c.name);
        EXPECT_EQ(path.u16string(), c.letters) << c.name;
        EXPECT_EQ(PathText(path), c.name);

        const std::string file = PathText(dir.path()) + SEPARATOR + c.name;
        testing::WriteFile(PathFromText(file), std::string_view("notes"));
        EXPECT_TRUE(platform::OpenRegularFile(file)) << c.name;
        EXPECT_EQ(PathText(*std::filesystem::directory_iterator(dir.path())), file) << c.name;
        std::filesystem::remove(PathFromText(file));
    }
}

class NullPage final : public ProgressPage {
    void SetStatusText(std::string_view) override {}
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view, MessageButtons) override {
        return MessageAnswer::Ok;
    }
    void ArmRunEndTimer() override {}
    void PlaySuccessSound() override {}
};

// The hint below "Open updata file faile !" and the log's `package` field, for a package in a
// folder whose name is not ASCII (absolute already, so each is that path as it is).
TEST(Utf8Paths, TheHintAndTheLogNameThePackageInUtf8) {
    testing::TempDir dir;
    for (const NameCase& c : NAMES) {
        const std::string folder = PathText(dir.path()) + SEPARATOR + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(PathFromText(folder))) << c.name;
        const std::string package = folder + SEPARATOR + "TarvUpdate.Bin";
        EXPECT_EQ(UnopenablePackageHint(package),
                  "The package file " + package + " cannot be opened: there is no such file.");

        testing::TypicalPackage().WriteTo(PathFromText(package));
        testing::FakeClock clock(1000);
        CUpdatePackage loaded;
        LoadOptions options;
        options.packagePath = package;
        options.clock = &clock;
        ASSERT_TRUE(LoadPackage(loaded, options).ok()) << c.name;
        sim::SimTransport transport(clock);
        sim::SimInUseMarker marker;
        CHidLink link(transport, marker, clock);
        NullPage page;
        const CUpdateRun run(link, loaded, page, clock, false);
        const RunRecord record =
            MakeRunRecord(run, loaded, "sim:tarv1/0", std::chrono::system_clock::now(), 0);
        EXPECT_EQ(record.packagePath, package);
        // In the line as JSON gives a string: Windows' backslashes doubled, the letters as they
        // are.
        const std::string field = "\"package\":" + nlohmann::json(package).dump() + ",";
        EXPECT_NE(FormatRunRecord(record).find(field), std::string::npos)
            << FormatRunRecord(record);
    }
}

}  // namespace
}  // namespace tarv
