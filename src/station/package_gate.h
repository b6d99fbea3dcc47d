// The way in for a package, the same for every front end: its digest checked against what its
// maker published, loaded, and checked as a run would check it, all before any device is
// touched. A package refused here is refused with the exact message to show; the front end shows
// it and ends with status 1, as for a package that does not load.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "package/checksum_file.h"
#include "package/package.h"
#include "package/sha256.h"

namespace tarv {

struct PackageVerdict {
    std::string message;  // empty when the package may be used; otherwise what to show
    // A second line to show below `message`, when there is more to say: for a file that cannot
    // be opened, which file and why.
    std::string hint;
    std::string welcomeText;  // the welcome page's text, when it may

    bool ok() const { return message.empty(); }
};

// Opens the package `load` names into `package`. The digest it must have is `givenSha256` (the
// console's --sha256) or else the one in the checksum file beside it (ChecksumFilePath), when
// there is one; a checksum file that cannot be used refuses the package. The file's SHA-256 is
// always kept (`FileDigest()`), for the log.
// The second line below "Open updata file faile !": "The package file /abs/path cannot be opened:
// <why>." (UnopenableFileReason's words).
std::string UnopenablePackageHint(const std::string& path);
// The line below a load's refusal `message` of the package at `path`: UnopenablePackageHint when
// the file could not be opened, empty otherwise.
std::string LoadFailureHint(std::string_view message, const std::string& path);

PackageVerdict OpenUpdatePackage(CUpdatePackage& package, LoadOptions load,
                                 const std::optional<Sha256Digest>& givenSha256 = std::nullopt);

// What OpenUpdatePackage does before the run's checks: the digest found (`expected`, whose
// `source` names where it came from, "--sha256" or the checksum file, and whose `digest` is
// empty when there was none to check), the package loaded and its digest compared. For a front
// end that shows a package the run's checks refuse (inspect), so that it runs them itself.
PackageVerdict LoadCheckedPackage(CUpdatePackage& package, LoadOptions load,
                                  const std::optional<Sha256Digest>& givenSha256,
                                  ExpectedDigest& expected);

}  // namespace tarv
