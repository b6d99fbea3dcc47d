// The loader on a POSIX system: a pipe in a file's place, a device, and files this user may not
// read or reach.
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loading.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;
using testing::TypicalPackage;

// A pipe in the package's or the notes' place is refused at once. Were it waited on, the test
// plays the writer after a while, so that a fault shows as a failure and not as a hung test.
TEST_F(Loading, APipeIsRefusedAtOnceNeverWaitedOn) {
    for (const bool notesArePipe : {false, true}) {
        SCOPED_TRACE(notesArePipe ? "release notes" : "package");
        fs::remove_all(m_dir / "TarvUpdate.Bin");
        fs::remove_all(m_dir / "readme.txt");
        const std::string pipe = m_dir / (notesArePipe ? "readme.txt" : "TarvUpdate.Bin");
        if (notesArePipe) {
            TypicalPackage().WriteTo(PackagePath());
        }
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        LoadOptions options;
        options.packagePath = PackagePath();
        options.releaseNotesPath = m_dir / "readme.txt";
        options.clock = &m_clock;
        std::promise<LoadOutcome> done;
        std::future<LoadOutcome> outcome = done.get_future();
        std::thread load([&] { done.set_value(LoadPackage(m_package, options)); });
        const bool atOnce = outcome.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        if (!atOnce) {
            const int writer = open(pipe.c_str(), O_WRONLY);  // lets the waiting open go on
            close(writer);
        }
        load.join();
        EXPECT_TRUE(atOnce) << "the load waited for the pipe's writer";
        EXPECT_EQ(outcome.get().status.message,
                  notesArePipe ? std::string_view() : MSG_OPEN_PACKAGE_FAILED);
        EXPECT_EQ(UnopenableFileReason(pipe),
                  "it is not a regular file (a pipe, device or socket)");
    }
}

// A device is no package; as root nothing is refused for its permissions, so those rows are
// looked at from an unprivileged child.
TEST_F(Loading, SaysWhyADeviceOrAnUnpermittedFileCannotBeOpened) {
    const std::string file = m_dir / "TarvUpdate.Bin";
    TypicalPackage().WriteTo(file);
    const struct {
        const char* name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"a device", "/dev/null", "it is not a regular file (a pipe, device or socket)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnopenableFileReason(c.path), c.reason) << c.name;
    }

    fs::permissions(file, fs::perms::owner_write);
    const std::string locked = m_dir / "locked";
    fs::create_directory(locked);
    TypicalPackage().WriteTo(locked + "/TarvUpdate.Bin");
    fs::permissions(locked, fs::perms::none);
    fs::permissions(m_dir.path(), fs::perms::all);  // the child must reach the files
    const auto asNobody = [](const std::string& path) {
        int fds[2];
        if (pipe(fds) != 0) {
            return std::string("no pipe");
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(1);
            }
            const std::string reason = UnopenableFileReason(path);
            const ssize_t written = write(fds[1], reason.data(), reason.size());
            _exit(written == static_cast<ssize_t>(reason.size()) ? 0 : 1);
        }
        close(fds[1]);
        std::string reason;
        char chunk[256];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
            reason.append(chunk, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reason : "the child failed";
    };
    EXPECT_EQ(asNobody(file), "this user may not read it");
    EXPECT_EQ(asNobody(locked + "/TarvUpdate.Bin"),
              "this user may not reach it (a folder on its path is not permitted)");
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace tarv
