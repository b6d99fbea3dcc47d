// The package the user picks in the system's file dialog, when the wizard was given none and
// there is none beside the program or in the current folder (package/package_search.h).
#pragma once

// windows.h first, for HWND.
#include <windows.h>
//
#include <optional>
#include <string>

#include "package/package_search.h"

namespace tarv {

// The system's file dialog, filtered to "*.Bin". It opens in the folder this program last
// chose from, which the system keeps for it per user. The chosen path, or nothing after Cancel.
std::optional<std::string> AskForPackage(HWND owner);

}  // namespace tarv
