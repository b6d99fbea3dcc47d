// Which package the wizard opens when it is given none: the one beside the program, else the one
// in the current folder, else the one the user picks in a file dialog. The menu entry passes the
// file it was opened with; started bare from the menu (or from /usr/bin), the program would find
// nothing beside itself.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "package/package.h"

namespace tarv {

// The path of "TarvUpdate.Bin" in `moduleDirectory`, else in `currentDirectory`, when something
// of that name is there (whether it opens is for the load to say, with its reason); nothing when
// neither has it. Both directories end with '/' or are empty (the working directory).
std::optional<std::string> FindPackageNearby(const std::string& moduleDirectory,
                                             const std::string& currentDirectory);

// The working directory with its trailing '/', empty when it cannot be had (it was removed).
std::string CurrentDirectory();

// The load options for the package at `path`: the release notes are the ones beside it.
LoadOptions LoadOptionsFor(const std::string& path);

// Qt's own file dialog (the same on every desktop), filtered to "*.Bin", opening in the folder
// of the last package chosen (kept in the user's settings). The chosen path, or nothing after
// Cancel.
std::optional<std::string> AskForPackage(QWidget* parent);

// Why there is nothing to open, below "Open updata file faile !" when the dialog was cancelled.
std::string NoPackageChosenHint(const std::string& moduleDirectory,
                                const std::string& currentDirectory);

// The dialog's object name, for tests.
inline constexpr char PACKAGE_DIALOG_NAME[] = "package-dialog";

}  // namespace tarv
