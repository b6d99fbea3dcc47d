// The station window's texts, for both wizards' windows and the model that fills them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "package/package.h"

namespace tarv {

// The window's title: the program's name, then this.
inline constexpr std::string_view STATION_TITLE_SUFFIX = ": every device at once";
inline std::string StationWindowTitle() {
    return GetModuleDisplayName() + std::string(STATION_TITLE_SUFFIX);
}

// Above the rows, before the package's versions.
inline constexpr std::string_view STATION_PACKAGE_VERSIONS =
    "Package versions (program / sound / map): ";
// The check box that answers the version question for every run.
inline constexpr std::string_view STATION_REWRITE =
    "Rewrite devices that already have these versions";
inline constexpr std::string_view STATION_QUIT = "Quit";

// The columns' titles, in the order of StationColumn.
inline constexpr std::array<std::string_view, 5> STATION_COLUMN_TITLES = {
    "Place", "Device versions", "Progress", "Status", "Last result"};

// A row's cells before its first run tells more.
inline constexpr std::string_view ROW_NO_VERSIONS = "-";
inline constexpr std::string_view ROW_WAITING = "waiting";
// A row whose device was done with, until the next one is there.
inline constexpr std::string_view ROW_WAITING_NEXT = "waiting for the next device";

// A run whose line could not be written to the log, for every window that says so.
inline std::string RunNotLoggedText(std::string_view error) {
    return "This run is not in the log: " + std::string(error);
}

}  // namespace tarv
