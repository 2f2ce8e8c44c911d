/*
 * Shows the Qt Quick Dialogs pickers as coroutines. Each picker method turns its options into QML
 * properties and passes them to ShowAsync, which creates the dialog, waits for it and hands it
 * back only when accepted. The method then reads the selection from it, and a null dialog becomes
 * an empty list or no URL.
 */
#include "Desktop/Toolkit/QuickStorageProvider.hpp"

#include "Desktop/Toolkit/SignalWaiter.hpp"
#include "Helpers/Error/Error.hpp"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>

namespace Nirk::ZStdTool::Toolkit {

namespace {
// Passed to QML as plain numbers, so they must equal the values of FileDialog's own fileMode
// enumeration.
enum FileMode { OpenFile = 0, OpenFiles = 1, SaveFile = 2 };

// With no start folder the key stays out of the map, and the dialog keeps its own default.
void SetStart(QVariantMap& properties, const std::optional<FolderHandle>& start) {
    if (start) properties["currentFolder"] = *start;
}
} // namespace

QString LocalPath(const QUrl& item) {
    // Qt's own save dialog reports a URL without a scheme.
    const QString path = item.isLocalFile() ? item.toLocalFile() : item.path();
    return QDir::toNativeSeparators(path);
}

QuickStorageProvider::QuickStorageProvider(QQuickWindow* window) : _window(window) {}

// A type "Archives" with the patterns *.zst and *.tar becomes "Archives (*.zst *.tar)".
QStringList QuickStorageProvider::NameFilters(const QList<FilePickerFileType>& types) {
    QStringList filters;
    for (const auto& type : types) filters << type.Name + " (" + type.Patterns.join(' ') + ")";
    return filters;
}

// `type` is pasted into QML source, so it must name a type of QtQuick.Dialogs. The added handlers
// fold accepting and rejecting into one signal, finished(1) or finished(0), which a single waiter
// can follow.
QCoro::Task<QPointer<QObject>> QuickStorageProvider::ShowAsync(const char* type, QVariantMap properties) {
    if (!_window) throw Error("The main window is gone; no picker can be shown");
    QQmlEngine* engine = qmlEngine(_window);
    if (!engine) throw Error("The main window has no QML engine to show a picker with");

    QQmlComponent component(engine);
    component.setData(QByteArray("import QtQuick\nimport QtQuick.Dialogs\n") + type +
                          " { signal finished(int result); onAccepted: finished(1); onRejected: finished(0) }",
                      QUrl::fromLocalFile(QDir::currentPath() + "/picker.qml"));
    // The variant must hold a QWindow*, the type of the property, hence the upcast.
    properties["parentWindow"] = QVariant::fromValue(static_cast<QWindow*>(_window.data()));
    QPointer<QObject> dialog = component.createWithInitialProperties(properties);
    if (!dialog) throw Error("Could not create the picker: " + component.errorString().toStdString());
    // Owned by the window: if that goes during the wait, the picker goes too, the waiter fires
    // with 0 and the QPointer below is null.
    dialog->setParent(_window);

    SignalWaiter waiter(dialog, "finished(int)", 0);
    auto closed = qCoro(&waiter, &SignalWaiter::done);
    QMetaObject::invokeMethod(dialog, "open");
    const int result = co_await closed;
    if (!dialog) co_return QPointer<QObject>();
    // Deletion waits for the event loop, so the returned dialog is still alive when the caller
    // resumes. The caller must read the selection at once, before it suspends again.
    dialog->deleteLater();
    co_return result == 1 ? dialog : QPointer<QObject>();
}

QCoro::Task<QList<QUrl>> QuickStorageProvider::OpenFilePickerAsync(FilePickerOpenOptions options) {
    QVariantMap properties{{"title", options.Title},
                           {"fileMode", options.AllowMultiple ? OpenFiles : OpenFile},
                           {"nameFilters", NameFilters(options.FileTypeFilter)}};
    SetStart(properties, options.SuggestedStartLocation);
    const auto dialog = co_await ShowAsync("FileDialog", properties);
    co_return dialog ? dialog->property("selectedFiles").value<QList<QUrl>>() : QList<QUrl>{};
}

QCoro::Task<QList<QUrl>> QuickStorageProvider::OpenFolderPickerAsync(FolderPickerOpenOptions options) {
    QVariantMap properties{{"title", options.Title}};
    SetStart(properties, options.SuggestedStartLocation);
    const auto dialog = co_await ShowAsync("FolderDialog", properties);
    if (!dialog) co_return QList<QUrl>{};
    const QUrl folder = dialog->property("selectedFolder").toUrl();
    co_return folder.isEmpty() ? QList<QUrl>{} : QList<QUrl>{folder};
}

QCoro::Task<std::optional<QUrl>> QuickStorageProvider::SaveFilePickerAsync(FilePickerSaveOptions options) {
    QVariantMap properties{{"title", options.Title},
                           {"fileMode", SaveFile},
                           {"nameFilters", NameFilters(options.FileTypeChoices)}};
    SetStart(properties, options.SuggestedStartLocation);
    if (options.SuggestedFileName) {
        const QString folder = options.SuggestedStartLocation ? LocalPath(*options.SuggestedStartLocation)
                                                              : QDir::currentPath();
        properties["selectedFile"] = QUrl::fromLocalFile(QDir(folder).filePath(*options.SuggestedFileName));
    }
    const auto dialog = co_await ShowAsync("FileDialog", properties);
    if (!dialog) co_return std::nullopt;
    const QUrl file = dialog->property("selectedFile").toUrl();
    co_return file.isEmpty() ? std::nullopt : std::optional<QUrl>(file);
}

QCoro::Task<std::optional<FolderHandle>> QuickStorageProvider::GetParentFolderAsync(QUrl item) {
    const QString path = LocalPath(item);
    if (path.isEmpty()) co_return std::nullopt;
    co_return QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

} // namespace Nirk::ZStdTool::Toolkit
