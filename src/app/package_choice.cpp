#include "app/package_choice.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <filesystem>
#include <system_error>

namespace tarv {
namespace {

constexpr char LAST_FOLDER_KEY[] = "packageDialog/lastFolder";

bool SomethingIsThere(const std::string& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

// The user's settings file: ~/.config/tarv-updater/tarv-updater.ini.
QSettings UserSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tarv-updater"),
                     QStringLiteral("tarv-updater"));
}

// A directory as the user is told of it: the working directory for an empty one.
std::string Shown(const std::string& directory) {
    if (!directory.empty()) {
        return directory;
    }
    const std::string current = CurrentDirectory();
    return current.empty() ? std::string(".") : current;
}

}  // namespace

std::string CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string() + "/";
}

std::optional<std::string> FindPackageNearby(const std::string& moduleDirectory,
                                             const std::string& currentDirectory) {
    for (const std::string& directory : {moduleDirectory, currentDirectory}) {
        const std::string path = directory + PACKAGE_FILE_NAME;
        if (SomethingIsThere(path)) {
            return path;
        }
    }
    return std::nullopt;
}

LoadOptions LoadOptionsFor(const std::string& path) {
    LoadOptions options;
    options.packagePath = path;
    options.releaseNotesPath = std::string(CutAtLastSeparator(path, '/')) + RELEASE_NOTES_FILE_NAME;
    return options;
}

std::optional<std::string> AskForPackage(QWidget* parent) {
    QSettings settings = UserSettings();
    QString folder = settings.value(QLatin1String(LAST_FOLDER_KEY)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QString::fromStdString(Shown({}));
    }
    QFileDialog dialog(parent, QStringLiteral("Open the update package"), folder,
                       QStringLiteral("Update package (*.Bin)"));
    dialog.setObjectName(QLatin1String(PACKAGE_DIALOG_NAME));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    settings.setValue(QLatin1String(LAST_FOLDER_KEY), QFileInfo(chosen).absolutePath());
    return chosen.toStdString();
}

std::string NoPackageChosenHint(const std::string& moduleDirectory,
                                const std::string& currentDirectory) {
    return std::string("There is no ") + PACKAGE_FILE_NAME + " beside the program (" +
           Shown(moduleDirectory) + ") or in the current folder (" + Shown(currentDirectory) +
           "), and none was chosen.";
}

}  // namespace tarv
