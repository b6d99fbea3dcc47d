// Which package the wizard opens when it is given none: the one beside the program, else the one
// in the current folder, else the one the user picks in a file dialog. The menu entry passes the
// file it was opened with; started bare from the menu (or from /usr/bin), the program would find
// nothing beside itself.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "package/package.h"
#include "package/package_search.h"

namespace tarv {

// Qt's own file dialog (the same on every desktop), filtered to "*.Bin", opening in the folder
// of the last package chosen (kept in the user's settings). The chosen path, or nothing after
// Cancel.
std::optional<std::string> AskForPackage(QWidget* parent);

// The dialog's object name, for tests.
inline constexpr char PACKAGE_DIALOG_NAME[] = "package-dialog";

}  // namespace tarv
