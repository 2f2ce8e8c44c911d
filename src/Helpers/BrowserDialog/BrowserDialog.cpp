/*
 * Shows one file or folder picker as a coroutine and remembers the folder the user ended up in. A
 * showing chooses its start folder, turns the filter string into file types, awaits the storage
 * provider, stores the folder of the last pick and returns local paths. The memory is static and
 * lasts as long as the process: one open and one save folder shared by all dialogs, plus such a
 * pair for each key. The dialog object must outlive the task, since the coroutine uses its fields
 * again after the user has picked.
 */
#include "Helpers/BrowserDialog/BrowserDialog.hpp"

#include "Desktop/Toolkit/TopLevel.hpp"

namespace Nirk::ZStdTool::Helpers {

namespace {

// Default titles are made from these names: ShowDialog puts a space before the capital F, so a new
// name needs one in the right place.
QString ModeName(BrowserMode mode) {
    switch (mode) {
    case BrowserMode::OpenFile: return "OpenFile";
    case BrowserMode::OpenFolder: return "OpenFolder";
    case BrowserMode::SaveFile: return "SaveFile";
    }
    // A value outside the enumeration, say 7, gives "7" here; it is ShowDialog that throws for it,
    // after its switch.
    return QString::number(static_cast<int>(mode));
}

QStringList LocalPaths(const QList<QUrl>& items) {
    QStringList paths;
    for (const auto& item : items) paths << Toolkit::LocalPath(item);
    return paths;
}

} // namespace

BrowserDialog::BrowserDialog(BrowserMode mode, std::optional<QString> title, std::optional<QString> filter,
                             std::optional<QString> suggestedFileName, std::optional<QString> instanceBrowserKey)
    : _mode(mode), _title(std::move(title)), _filter(std::move(filter)),
      _suggestedFileName(std::move(suggestedFileName)), _instanceBrowserKey(std::move(instanceBrowserKey)) {
    // An existing entry is left alone: overwriting it would make each new dialog forget the
    // folders stored under its key.
    if (_instanceBrowserKey && !Stashed().contains(*_instanceBrowserKey)) Stashed().insert(*_instanceBrowserKey, {});
}

QHash<QString, BrowserDialog::BrowseHistory>& BrowserDialog::Stashed() {
    static QHash<QString, BrowseHistory> stashed;
    return stashed;
}

std::optional<BrowserDialog::FolderHandle>& BrowserDialog::LastOpenDirectory() {
    static std::optional<FolderHandle> folder;
    return folder;
}

std::optional<BrowserDialog::FolderHandle>& BrowserDialog::LastSaveDirectory() {
    static std::optional<FolderHandle> folder;
    return folder;
}

QList<Toolkit::FilePickerFileType> BrowserDialog::LoadFileBrowserFilter(const std::optional<QString>& filter) {
    QList<Toolkit::FilePickerFileType> types;
    if (!filter) return types;
    // "Yaml Files:*.yml;*.yaml|All Files:*.*" gives two types, the first with two patterns. A
    // trailing '|' leaves an empty group, which has no ':' and throws.
    for (const QString& group : filter->split('|')) {
        const QStringList pair = group.split(':');
        if (pair.size() < 2)
            throw FormatError("Could not parse filter arguments '" + filter->toStdString() +
                              "'.\nExample: \"Yaml Files:*.yml;*.yaml|All Files:*.*\".");
        types.append({pair[0], pair[1].split(';')});
    }
    return types;
}

std::optional<BrowserDialog::FolderHandle> BrowserDialog::GetLastDirectory() const {
    // A key without a folder yet gives none rather than the shared folder, so the showing falls
    // back on its default directory.
    if (_instanceBrowserKey) {
        const auto& history = Stashed()[*_instanceBrowserKey];
        return SaveSide() ? history.SaveDirectory : history.OpenDirectory;
    }
    return SaveSide() ? LastSaveDirectory() : LastOpenDirectory();
}

// The shared folder is written even when there is a key, so dialogs without a key follow those
// that have one. Passing none clears what was remembered.
void BrowserDialog::SetLastDirectory(const std::optional<FolderHandle>& folder) {
    (SaveSide() ? LastSaveDirectory() : LastOpenDirectory()) = folder;
    if (_instanceBrowserKey) {
        auto& history = Stashed()[*_instanceBrowserKey];
        (SaveSide() ? history.SaveDirectory : history.OpenDirectory) = folder;
    }
}

QCoro::Task<std::optional<QString>> BrowserDialog::ShowDialog() {
    const auto paths = co_await ShowDialog(false);
    if (!paths) co_return std::nullopt;
    // The list holds at least one path here, because the overload below turns an empty pick into
    // none.
    co_return paths->front();
}

QCoro::Task<std::optional<QStringList>> BrowserDialog::ShowDialog(bool allowMultiple) {
    if (!_title) _title = ModeName(_mode).replace("F", " F");
    auto& pickers = Toolkit::TopLevel::StorageProvider();

    const auto start = [this] {
        auto folder = GetLastDirectory();
        return folder ? folder : _defaultDirectory;
    };
    switch (_mode) {
    case BrowserMode::OpenFile: {
        // A malformed filter throws while the options are built, before any picker is shown.
        Toolkit::FilePickerOpenOptions options{*_title, start(), allowMultiple, LoadFileBrowserFilter(_filter)};
        auto picking = pickers.OpenFilePickerAsync(std::move(options));
        const QList<QUrl> picked = co_await picking;
        // A cancelled picker returns before SetLastDirectory, so the remembered folder stays as it
        // was.
        if (picked.isEmpty()) co_return std::nullopt;
        const QUrl last = picked.back();
        const auto parent = co_await pickers.GetParentFolderAsync(last);
        SetLastDirectory(parent);
        co_return LocalPaths(picked);
    }
    case BrowserMode::OpenFolder: {
        Toolkit::FolderPickerOpenOptions options{*_title, start(), allowMultiple};
        auto picking = pickers.OpenFolderPickerAsync(std::move(options));
        const QList<QUrl> picked = co_await picking;
        if (picked.isEmpty()) co_return std::nullopt;
        // A picked folder is itself the folder to come back to.
        SetLastDirectory(picked.back());
        co_return LocalPaths(picked);
    }
    case BrowserMode::SaveFile: {
        Toolkit::FilePickerSaveOptions options{*_title, start(), LoadFileBrowserFilter(_filter), _suggestedFileName};
        auto saving = pickers.SaveFilePickerAsync(std::move(options));
        const std::optional<QUrl> saved = co_await saving;
        if (!saved) co_return std::nullopt;
        const auto parent = co_await pickers.GetParentFolderAsync(*saved);
        SetLastDirectory(parent);
        co_return LocalPaths({*saved});
    }
    }
    // A value outside the enumeration's members.
    throw NotImplementedError();
}

} // namespace Nirk::ZStdTool::Helpers
