#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace Nirk::ZStdTool::Toolkit {

// A folder the pickers can start in: the folder's file URL.
using FolderHandle = QUrl;

struct FilePickerFileType {
    QString Name;
    QStringList Patterns;
    bool operator==(const FilePickerFileType&) const = default;
};

struct FilePickerOpenOptions {
    QString Title;
    std::optional<FolderHandle> SuggestedStartLocation;
    bool AllowMultiple = false;
    QList<FilePickerFileType> FileTypeFilter;
};

struct FolderPickerOpenOptions {
    QString Title;
    std::optional<FolderHandle> SuggestedStartLocation;
    bool AllowMultiple = false;
};

struct FilePickerSaveOptions {
    QString Title;
    std::optional<FolderHandle> SuggestedStartLocation;
    QList<FilePickerFileType> FileTypeChoices;
    std::optional<QString> SuggestedFileName;
};

// The three pickers of the main window. Picked items are file URLs; an empty
// list or no URL means the user cancelled.
class IStorageProvider {
public:
    virtual ~IStorageProvider() = default;
    virtual QCoro::Task<QList<QUrl>> OpenFilePickerAsync(FilePickerOpenOptions options) = 0;
    virtual QCoro::Task<QList<QUrl>> OpenFolderPickerAsync(FolderPickerOpenOptions options) = 0;
    virtual QCoro::Task<std::optional<QUrl>> SaveFilePickerAsync(FilePickerSaveOptions options) = 0;
    // The folder holding a picked file; none when there is no such folder.
    virtual QCoro::Task<std::optional<FolderHandle>> GetParentFolderAsync(QUrl item) = 0;
};

// The local path of a picked item: percent-escapes decoded, native separators.
QString LocalPath(const QUrl& item);

} // namespace Nirk::ZStdTool::Toolkit
