#pragma once

#include "Desktop/Toolkit/StorageProvider.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "Helpers/Error/Error.hpp"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace Nirk::ZStdTool::Helpers {

enum class BrowserMode : int {
    OpenFile = 0,
    OpenFolder = 1,
    SaveFile = 2,
};

// A filter string that is not "Name:pattern;pattern|Name:pattern".
class FormatError : public Error {
public:
    using Error::Error;
};

class NotImplementedError : public Error {
public:
    explicit NotImplementedError(const std::string& message = "The method or operation is not implemented.",
                                 SourceLocation where = SourceLocation::current())
        : Error(message, nullptr, where) {}
};

// One showing of an open-file, open-folder or save-file picker. Pickers that
// share a key share the memory of where the user last was; the mode decides
// whether the open or the save side of it is used.
class BrowserDialog {
public:
    using FolderHandle = Toolkit::FolderHandle;

    explicit BrowserDialog(BrowserMode mode, std::optional<QString> title = {}, std::optional<QString> filter = {},
                           std::optional<QString> suggestedFileName = {},
                           std::optional<QString> instanceBrowserKey = {});

    // The first path picked, or none when cancelled. Multiple selection off.
    QCoro::Task<std::optional<QString>> ShowDialog();
    // At least one path, or none when cancelled.
    QCoro::Task<std::optional<QStringList>> ShowDialog(bool allowMultiple);

    // "Name:*.a;*.b|Other:*" into file types; throws FormatError for a group without ':'.
    static QList<Toolkit::FilePickerFileType> LoadFileBrowserFilter(const std::optional<QString>& filter);

    // Where the picker starts when its key (or side) remembers no folder yet;
    // none by default, and then the platform chooses.
    void SetDefaultDirectory(std::optional<FolderHandle> folder) { _defaultDirectory = std::move(folder); }

    std::optional<FolderHandle> GetLastDirectory() const;
    void SetLastDirectory(const std::optional<FolderHandle>& folder);

    // Follow the latest successful pick of each side, under any key.
    static std::optional<FolderHandle>& LastOpenDirectory();
    static std::optional<FolderHandle>& LastSaveDirectory();

private:
    struct BrowseHistory {
        std::optional<FolderHandle> OpenDirectory;
        std::optional<FolderHandle> SaveDirectory;
    };
    static QHash<QString, BrowseHistory>& Stashed();

    bool SaveSide() const { return _mode == BrowserMode::SaveFile; }

    BrowserMode _mode;
    std::optional<QString> _title;
    std::optional<QString> _filter;
    std::optional<QString> _suggestedFileName;
    std::optional<QString> _instanceBrowserKey;
    std::optional<FolderHandle> _defaultDirectory;
};

} // namespace Nirk::ZStdTool::Helpers
