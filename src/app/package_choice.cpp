#include "app/package_choice.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>
#include <algorithm>

#include "platform/program.h"

namespace tarv {
namespace {

constexpr char LAST_FOLDER_KEY[] = "packageDialog/lastFolder";
// Room for the list's four columns whole beside the places, in pixels.
constexpr int PACKAGE_DIALOG_WIDTH = 760;
constexpr int PACKAGE_DIALOG_HEIGHT = 440;

// The user's settings file: ~/.config/tarv-updater/tarv-updater.ini.
QSettings UserSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tarv-updater"),
                     QStringLiteral("tarv-updater"));
}

// The list's columns as wide as what they show, the name taking the room that is left: the
// dialog's own widths cut the size and the date in the middle ("370...KiB").
void FitColumns(QTreeView& list) {
    QHeaderView* header = list.header();
    const QAbstractItemView& view = list;  // where the width of a column's entries is public
    for (int column = 1; column < header->count(); ++column) {
        header->resizeSection(
            column, std::max(view.sizeHintForColumn(column), header->sectionSizeHint(column)));
    }
}

void SizePackageDialog(QFileDialog& dialog) {
    dialog.resize(std::max(dialog.width(), PACKAGE_DIALOG_WIDTH),
                  std::max(dialog.height(), PACKAGE_DIALOG_HEIGHT));
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (list == nullptr || model == nullptr) {
        return;
    }
    // The folder's entries come from a thread of the model's; the columns fit them once they are
    // in the list.
    QObject::connect(
        model, &QFileSystemModel::directoryLoaded, list, [list] { FitColumns(*list); },
        Qt::QueuedConnection);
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
    SizePackageDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    settings.setValue(QLatin1String(LAST_FOLDER_KEY), QFileInfo(chosen).absolutePath());
    return chosen.toStdString();
}

}  // namespace tarv
