#include "Desktop/Toolkit/WidgetStorageProvider.hpp"

#include "Desktop/Toolkit/SignalWaiter.hpp"
#include "Helpers/Error/Error.hpp"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QRegularExpression>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace Nirk::ZStdTool::Toolkit {

namespace {

// Runs once, when the dialog is first shown: it makes its widgets then.
class FirstShow : public QObject {
public:
    FirstShow(QWidget* widget, std::function<void()> run) : QObject(widget), _run(std::move(run)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && _run) std::exchange(_run, nullptr)();
        return false;
    }

private:
    std::function<void()> _run;
};

void OnFirstShow(QWidget* widget, std::function<void()> run) { new FirstShow(widget, std::move(run)); }

} // namespace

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
    if (start) dialog->setDirectoryUrl(*start);
    // Wide enough for the detail columns: sizes and dates are not cut short.
    // Never past the screen, though: at 2x scale 760 is 1520 pixels.
    QSize size(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
    if (const QScreen* screen = _window ? _window->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog->resize(size);
    OnFirstShow(dialog, [dialog] {
        auto* list = dialog->findChild<QTreeView*>("treeView");
        if (!list) return;
        const auto fit = [list] {
            for (int column = 1; column < 4; ++column) list->resizeColumnToContents(column);
        };
        fit();
        QObject::connect(list->model(), &QAbstractItemModel::layoutChanged, list, fit);
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, fit);
    });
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

// A folder typed into the name field opens that folder when accepted, and
// the field then still holds the folder's name; the proposed name is put
// back. Directly: selectFile leaves a field that has the focus alone.
class SavePicker : public QFileDialog {
public:
    explicit SavePicker(QString proposed) : _proposed(std::move(proposed)) {}

    void accept() override {
        const QStringList typed = selectedFiles();
        const bool intoFolder = typed.size() == 1 && QFileInfo(typed.front()).isDir();
        QFileDialog::accept();
        auto* field = findChild<QLineEdit*>("fileNameEdit");
        if (intoFolder && isVisible() && field && !_proposed.isEmpty()) {
            field->setText(_proposed);
            field->selectAll();
        }
    }

private:
    QString _proposed;
};

template <class Dialog = QFileDialog, class... Arguments>
Dialog* NewDialog(QQuickWindow* window, Arguments&&... arguments) {
    if (!window) throw Error("The main window is gone; no picker can be shown");
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw Error("The pickers need a QApplication, and this process runs none");
    return new Dialog(std::forward<Arguments>(arguments)...);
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
    auto* dialog = NewDialog<SavePicker>(_window, options.SuggestedFileName.value_or(QString()));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.FileTypeChoices.isEmpty()) dialog->setNameFilters(NameFilters(options.FileTypeChoices));
    // Replacing an existing file asks first: QFileDialog's default, said here on purpose.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    if (options.SuggestedStartLocation) dialog->setDirectoryUrl(*options.SuggestedStartLocation);
    if (options.SuggestedFileName) dialog->selectFile(*options.SuggestedFileName);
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
