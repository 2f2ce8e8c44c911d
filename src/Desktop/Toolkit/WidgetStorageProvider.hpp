#pragma once

#include "Desktop/Toolkit/StorageProvider.hpp"

#include <QPointer>
#include <QQuickWindow>

class QFileDialog;

namespace Nirk::ZStdTool::Toolkit {

// The pickers of QtWidgets' QFileDialog, modal over one window: the
// platform's own dialog where the platform theme offers one, Qt's widget
// dialog elsewhere. Needs a QApplication. Folder pickers pick one folder.
class WidgetStorageProvider : public IStorageProvider {
public:
    explicit WidgetStorageProvider(QQuickWindow* window);

    QCoro::Task<QList<QUrl>> OpenFilePickerAsync(FilePickerOpenOptions options) override;
    QCoro::Task<QList<QUrl>> OpenFolderPickerAsync(FolderPickerOpenOptions options) override;
    QCoro::Task<std::optional<QUrl>> SaveFilePickerAsync(FilePickerSaveOptions options) override;
    QCoro::Task<std::optional<FolderHandle>> GetParentFolderAsync(QUrl item) override;

    // "Name (*.a *.b)", the form QFileDialog's name filters take. Outside
    // Windows "*.*" becomes "*": there it would hide names without a dot.
    static QStringList NameFilters(const QList<FilePickerFileType>& types);

private:
    // Shows the dialog and yields the picked URLs; empty when cancelled.
    QCoro::Task<QList<QUrl>> ShowAsync(QFileDialog* dialog, const QString& title,
                                       const std::optional<FolderHandle>& start);

    QPointer<QQuickWindow> _window;
};

} // namespace Nirk::ZStdTool::Toolkit
