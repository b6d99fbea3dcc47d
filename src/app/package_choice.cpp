#include "app/package_choice.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "platform/program.h"

namespace tarv {
namespace {

constexpr char LAST_FOLDER_KEY[] = "packageDialog/lastFolder";

// The user's settings file: ~/.config/tarv-updater/tarv-updater.ini.
QSettings UserSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tarv-updater"),
                     QStringLiteral("tarv-updater"));
}

}  // namespace

std::optional<std::string> AskForPackage(QWidget* parent) {
    QSettings settings = UserSettings();
    QString folder = settings.value(QLatin1String(LAST_FOLDER_KEY)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QString::fromStdString(platform::CurrentDirectory());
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

}  // namespace tarv
