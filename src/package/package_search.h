// Where a front end finds the package it was not given: "TarvUpdate.Bin" beside the program,
// else in the current folder; else the user picks one (in each front end's own file dialog).
#pragma once

#include <optional>
#include <string>

#include "package/package.h"

namespace tarv {

// The path of "TarvUpdate.Bin" in `moduleDirectory`, else in `currentDirectory`, when something
// of that name is there (whether it opens is for the load to say, with its reason); nothing when
// neither has it. Both directories end with a separator or are empty (the working directory).
std::optional<std::string> FindPackageNearby(const std::string& moduleDirectory,
                                             const std::string& currentDirectory);

// The load options for the package at `path`: the release notes are the ones beside it.
LoadOptions LoadOptionsFor(const std::string& path);

// Why there is nothing to open, below "Open updata file faile !" when the dialog was cancelled.
std::string NoPackageChosenHint(const std::string& moduleDirectory,
                                const std::string& currentDirectory);

}  // namespace tarv
