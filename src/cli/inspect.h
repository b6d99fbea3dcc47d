// `tarv-updater-cli inspect`: loads a package as the wizard does and prints what it holds.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "package/sha256.h"

namespace tarv::cli {

struct InspectOptions {
    std::string packagePath;
    bool json = false;
    // The SHA-256 the package must have (--sha256); else the checksum file beside it, if any.
    std::optional<Sha256Digest> sha256;
    // The tick the map's scramble table is made from; the load's own time when not given. Two
    // builds given the same tick print the same bytes.
    std::optional<std::uint32_t> loadTick;
};

// Returns the process exit status: 0 for a package that loads and passes the checks a run makes
// before it touches the device, 1 for a package refused by either.
int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarv::cli
