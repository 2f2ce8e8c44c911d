/*
 * Backs the settings dialog with an editable game path and a verdict on it. The constructor,
 * writes to the GamePath property and the Browse button all end in SetGamePath, which stores the
 * text, looks for the dictionary archive below it and announces what changed.
 */
#include "ViewModels/SettingsViewModel.hpp"

#include "Desktop/Toolkit/Commands.hpp"
#include "Helpers/BrowserDialog/BrowserDialog.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace Nirk::ZStdTool::ViewModels {

SettingsViewModel::SettingsViewModel(const QString& gamePath, QObject* parent) : ObservableObject(parent) {
    SetGamePath(gamePath);
}

void SettingsViewModel::SetGamePath(const QString& value) {
    RaiseAndSetIfChanged(_gamePath, value, &SettingsViewModel::GamePathChanged);
    const QString name = QString::fromStdString(Helpers::DictionaryArchiveInGame().generic_string());
    const QString archive = QDir(value).filePath(name);
    const bool absolute = QDir::isAbsolutePath(value);
    // A relative path counts as not found even if the archive could be reached from the working
    // directory, so ArchiveFound is true for absolute paths only.
    const bool found = !value.isEmpty() && absolute && QFileInfo(archive).isFile();
    QString status;
    if (value.isEmpty()) status = "No game folder given: " + name + " cannot be found.";
    else if (!absolute) status = "Not a full path: give the game folder from the root of the drive.";
    else if (found) status = name + " found in this folder.";
    else status = name + " is not in this folder.";
    RaiseAndSetIfChanged(_archiveFound, found, &SettingsViewModel::ArchiveFoundChanged);
    RaiseAndSetIfChanged(_archiveStatus, status, &SettingsViewModel::ArchiveStatusChanged);
}

void SettingsViewModel::Browse() { Toolkit::StartDetached(BrowseAsync()); }

QCoro::Task<> SettingsViewModel::BrowseAsync() {
    // The picker can outlast this object; self is null then, and the chosen folder is dropped.
    QPointer<SettingsViewModel> self(this);
    Helpers::BrowserDialog dialog(Helpers::BrowserMode::OpenFolder, "Game Folder", std::nullopt, std::nullopt,
                                  "game-fld");
    if (QFileInfo(_gamePath).isDir())
        dialog.SetDefaultDirectory(QUrl::fromLocalFile(QFileInfo(_gamePath).absoluteFilePath()));
    const auto path = co_await dialog.ShowDialog();
    if (path && self) SetGamePath(*path);
}

} // namespace Nirk::ZStdTool::ViewModels
