#include "Desktop/Toolkit/WidgetStorageProvider.hpp"

#include "Desktop/Toolkit/SignalWaiter.hpp"
#include "Helpers/Error/Error.hpp"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QRegularExpression>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeView>
#include <QWindow>

#include <algorithm>

namespace Nirk::ZStdTool::Toolkit {

QString LocalPath(const QUrl& item) {
    const QString path = item.isLocalFile() ? item.toLocalFile() : item.path();
    return QDir::toNativeSeparators(path);
}

WidgetStorageProvider::WidgetStorageProvider(QQuickWindow* window) : _window(window) {}

QStringList WidgetStorageProvider::NameFilters(const QList<FilePickerFileType>& types) {
    QStringList filters;
    for (const auto& type : types) {
        QStringList patterns = type.Patterns;
#ifndef _WIN32
        patterns.replaceInStrings(QRegularExpression("^\\*\\.\\*$"), "*");
#endif
        filters << type.Name + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

QCoro::Task<QList<QUrl>> WidgetStorageProvider::ShowAsync(QFileDialog* dialog, const QString& title,
                                                          const std::optional<FolderHandle>& start) {
    // Deleted when the wait ends, whichever way it ends.
    QPointer<QFileDialog> picker(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(title);
    // Wide enough for the detail columns: sizes and dates are not cut short.
    dialog->resize(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
    if (auto* list = dialog->findChild<QTreeView*>("treeView")) {
        list->header()->setSectionResizeMode(QHeaderView::Interactive);
        list->header()->setMinimumSectionSize(60);
        for (int column = 1; column < 4; ++column) list->resizeColumnToContents(column);
        QObject::connect(list->model(), &QAbstractItemModel::layoutChanged, list, [list] {
            for (int column = 1; column < 4; ++column) list->resizeColumnToContents(column);
        });
    }
    if (start) dialog->setDirectoryUrl(*start);
    // Modal over the whole application: the main window takes no input while it is open.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->winId();
    if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(_window);

    SignalWaiter waiter(dialog, "finished(int)", QDialog::Rejected);
    auto closed = qCoro(&waiter, &SignalWaiter::done);
    dialog->open();
    const int result = co_await closed;
    // Back to the main window, whose dialogs then take the keyboard at once;
    // not every window manager gives it back by itself.
    if (_window) _window->requestActivate();
    if (!picker) co_return QList<QUrl>{};
    QList<QUrl> picked = result == QDialog::Accepted ? picker->selectedUrls() : QList<QUrl>{};
    picker->deleteLater();
    co_return picked;
}

namespace {

// Return in the save picker's name field with a folder typed there opens
// that folder with the proposed name in the field, instead of leaving the
// folder's path there as the name.
class KeepProposedName : public QObject {
public:
    KeepProposedName(QFileDialog* dialog, QLineEdit* field, QString name)
        : QObject(dialog), _dialog(dialog), _field(field), _name(std::move(name)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _field || event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        const QFileInfo typed(_dialog->directory(), _field->text());
        if (_field->text().isEmpty() || !typed.isDir()) return false;
        _dialog->setDirectory(typed.absoluteFilePath());
        _dialog->selectFile(_name);
        return true;
    }

private:
    QFileDialog* _dialog;
    QLineEdit* _field;
    QString _name;
};

QFileDialog* NewDialog(QQuickWindow* window) {
    if (!window) throw Error("The main window is gone; no picker can be shown");
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw Error("The pickers need a QApplication, and this process runs none");
    return new QFileDialog();
}
} // namespace

QCoro::Task<QList<QUrl>> WidgetStorageProvider::OpenFilePickerAsync(FilePickerOpenOptions options) {
    auto* dialog = NewDialog(_window);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.AllowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!options.FileTypeFilter.isEmpty()) dialog->setNameFilters(NameFilters(options.FileTypeFilter));
    const auto picked = co_await ShowAsync(dialog, options.Title, options.SuggestedStartLocation);
    co_return picked;
}

QCoro::Task<QList<QUrl>> WidgetStorageProvider::OpenFolderPickerAsync(FolderPickerOpenOptions options) {
    auto* dialog = NewDialog(_window);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    const auto picked = co_await ShowAsync(dialog, options.Title, options.SuggestedStartLocation);
    co_return picked.isEmpty() ? picked : QList<QUrl>{picked.front()};
}

QCoro::Task<std::optional<QUrl>> WidgetStorageProvider::SaveFilePickerAsync(FilePickerSaveOptions options) {
    auto* dialog = NewDialog(_window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.FileTypeChoices.isEmpty()) dialog->setNameFilters(NameFilters(options.FileTypeChoices));
    // Replacing an existing file asks first: QFileDialog's default, said here on purpose.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    if (options.SuggestedStartLocation) dialog->setDirectoryUrl(*options.SuggestedStartLocation);
    if (options.SuggestedFileName) {
        const QString name = *options.SuggestedFileName;
        dialog->selectFile(name);
        if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"))
            field->installEventFilter(new KeepProposedName(dialog, field, name));
    }
    const std::optional<FolderHandle> noStart;
    const auto picked = co_await ShowAsync(dialog, options.Title, noStart);
    co_return picked.isEmpty() ? std::nullopt : std::optional<QUrl>(picked.front());
}

QCoro::Task<std::optional<FolderHandle>> WidgetStorageProvider::GetParentFolderAsync(QUrl item) {
    const QString path = LocalPath(item);
    if (path.isEmpty()) co_return std::nullopt;
    co_return QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

} // namespace Nirk::ZStdTool::Toolkit
