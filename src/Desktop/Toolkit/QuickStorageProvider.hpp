#pragma once

#include "Desktop/Toolkit/StorageProvider.hpp"

#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>

namespace Nirk::ZStdTool::Toolkit {

// The pickers of Qt Quick Dialogs, owned by and shown over one window.
// Folder pickers pick one folder: Qt offers no multiple selection for them.
class QuickStorageProvider : public IStorageProvider {
public:
    explicit QuickStorageProvider(QQuickWindow* window);

    QCoro::Task<QList<QUrl>> OpenFilePickerAsync(FilePickerOpenOptions options) override;
    QCoro::Task<QList<QUrl>> OpenFolderPickerAsync(FolderPickerOpenOptions options) override;
    QCoro::Task<std::optional<QUrl>> SaveFilePickerAsync(FilePickerSaveOptions options) override;
    QCoro::Task<std::optional<FolderHandle>> GetParentFolderAsync(QUrl item) override;

    // "Name (*.a *.b)", the form Qt's name filters take.
    static QStringList NameFilters(const QList<FilePickerFileType>& types);

private:
    // Shows the picker and yields it when closed by accepting, null otherwise.
    QCoro::Task<QPointer<QObject>> ShowAsync(const char* type, QVariantMap properties);

    QPointer<QQuickWindow> _window;
};

} // namespace Nirk::ZStdTool::Toolkit
