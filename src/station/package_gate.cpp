/*
 * Takes a package from file to verdict before any device is touched: OpenUpdatePackage calls
 * LoadCheckedPackage, which picks the expected digest, loads the file with hashing on and turns a
 * refusal into a message and hint; a loaded package then faces the run's own validation. A failure
 * at any stage is a verdict with a non-empty message.
 */
#include "station/package_gate.h"

#include <filesystem>

#include "base/path_text.h"
#include "package/checksum_file.h"
#include "update/validation.h"

namespace tarv {
std::string UnopenablePackageHint(const std::string& path) {
    std::error_code error;
    // The absolute form is only for showing; when it cannot be made, the path is shown as given.
    std::filesystem::path shown = std::filesystem::absolute(PathFromText(path), error);
    if (error) {
        shown = PathFromText(path);
    }
    std::string reason = UnopenableFileReason(path);
    if (reason.empty()) {
        reason = "it could not be read";  // it changed while it was being opened
    }
    return "The package file " + PathText(shown) + " cannot be opened: " + reason + ".";
}

std::string LoadFailureHint(std::string_view message, const std::string& path) {
    // Only the two messages of a file that could not be opened get the extra line.
    return message == MSG_OPEN_PACKAGE_FAILED || message == MSG_NO_PACKAGE_FILE
               ? UnopenablePackageHint(path)
               : std::string();
}

PackageVerdict LoadCheckedPackage(CUpdatePackage& package, LoadOptions load,
                                  const std::optional<Sha256Digest>& givenSha256,
                                  ExpectedDigest& expected) {
    PackageVerdict verdict;
    if (givenSha256) {
        // A given digest wins: the checksum file is then not read at all.
        expected = ExpectedDigest{givenSha256, "--sha256", {}};
    } else {
        expected = ReadChecksumFile(load.packagePath);
        if (!expected.ok()) {
            verdict.message = expected.error;
            return verdict;
        }
    }

    // Hashing is forced on so FileDigest is there for the log and for the mismatch line below.
    load.computeSha256 = true;
    load.expectedSha256 = expected.digest;
    LoadOutcome loaded = LoadPackage(package, load);
    if (!loaded.ok()) {
        verdict.message = loaded.status.message;
        // The loader's own detail, when it has one, is preferred over the open-failure line.
        verdict.hint = loaded.status.detail.empty()
                           ? LoadFailureHint(loaded.status.message, load.packagePath)
                           : std::move(loaded.status.detail);
        if (loaded.status.message == MSG_PACKAGE_DAMAGED && package.FileDigest()) {
            verdict.message += " The file " + load.packagePath + " has SHA-256 " +
                               Sha256Hex(*package.FileDigest()) + ", but " + expected.source +
                               " gives " + Sha256Hex(*expected.digest) + ".";
        }
        return verdict;
    }
    verdict.welcomeText = std::move(loaded.welcomeText);
    return verdict;
}

PackageVerdict OpenUpdatePackage(CUpdatePackage& package, LoadOptions load,
                                 const std::optional<Sha256Digest>& givenSha256) {
    ExpectedDigest expected;
    PackageVerdict verdict = LoadCheckedPackage(package, std::move(load), givenSha256, expected);
    if (!verdict.ok()) {
        return verdict;
    }
    // The run checks the package again before it writes; a package that would fail there is
    // refused here, before a device has been queried or reset.
    const ValidationResult validation = ValidatePackage(package);
    if (!validation.ok()) {
        package.ReleasePackageBuffers();
        verdict.message = validation.message;
        verdict.hint = validation.detail;
        verdict.welcomeText.clear();
        return verdict;
    }
    return verdict;
}

}  // namespace tarv
