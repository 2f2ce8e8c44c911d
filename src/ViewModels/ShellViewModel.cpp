#include "ViewModels/ShellViewModel.hpp"

#include "App/DesktopApp.hpp"
#include "Desktop/Toolkit/Commands.hpp"
#include "Desktop/Toolkit/ContentDialog.hpp"
#include "Helpers/BrowserDialog/BrowserDialog.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <QCoro/QCoroFuture>
#include <QException>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace Nirk::ZStdTool::ViewModels {

namespace {

using Helpers::BrowserDialog;
using Helpers::BrowserMode;
using Helpers::ZStdHelper;

std::filesystem::path ToPath(const QString& text) { return FileSystem::PathFromUtf8(text.toStdString()); }

QString LastComponent(const QString& path) {
    return path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// From the last dot of the last component, dot included; empty without a
// dot or when the name ends with it.
QString Extension(const QString& path) {
    const QString name = LastComponent(path);
    const auto dot = name.lastIndexOf('.');
    return dot < 0 || dot == name.size() - 1 ? QString() : name.mid(dot);
}

QString NameWithoutExtension(const QString& path) {
    const QString name = LastComponent(path);
    const auto dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.left(dot);
}

bool IsExistingFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool IsExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// A control made from one of our QML files, for the engine of the main window.
QQuickItem* CreateControl(const char* file, const QVariantMap& properties) {
    QQuickWindow* window = Desktop::App::VisualRoot();
    QQmlEngine* engine = window ? qmlEngine(window) : nullptr;
    if (!engine) throw Error("The main window is not open; no dialog can be shown");
    QQmlComponent component(engine, QUrl(QString("qrc:/Nirk/Views/") + file));
    auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    if (!item) throw Error("Could not create " + std::string(file) + ": " + component.errorString().toStdString());
    return item;
}

// Runs `always` when leaving the scope, whether the command ends or fails.
template <typename F>
struct Finally {
    F always;
    ~Finally() { always(); }
};
template <typename F>
Finally(F) -> Finally<F>;

} // namespace

ShellViewModel* ShellViewModel::Shared() {
    // Lives until the program ends, like the window that binds to it.
    static auto* const shared = new ShellViewModel();
    return shared;
}

ShellViewModel::ShellViewModel(QObject* parent) : ObservableObject(parent) {
    _timer.setInterval(500);
    connect(&_timer, &QTimer::timeout, this, &ShellViewModel::OnTimerTick);
}

// Paths and what they enable -------------------------------------------------

void ShellViewModel::SetFilePath(const QString& value) {
    RaiseAndSetIfChanged(_filePath, value, &ShellViewModel::FilePathChanged);
    const bool file = IsExistingFile(value);
    const bool packed = Extension(value) == ".zs";
    RaiseAndSetIfChanged(_canDecompress, file && packed, &ShellViewModel::CanDecompressChanged);
    RaiseAndSetIfChanged(_canCompress, file && !packed, &ShellViewModel::CanCompressChanged);
}

void ShellViewModel::SetFolderPath(const QString& value) {
    RaiseAndSetIfChanged(_folderPath, value, &ShellViewModel::FolderPathChanged);
    const bool folder = IsExistingFolder(value);
    RaiseAndSetIfChanged(_canDecompressFolder, folder, &ShellViewModel::CanDecompressFolderChanged);
    RaiseAndSetIfChanged(_canCompressFolder, folder, &ShellViewModel::CanCompressFolderChanged);
}

void ShellViewModel::SetDecompressRecursive(bool value) {
    RaiseAndSetIfChanged(_decompressRecursive, value, &ShellViewModel::DecompressRecursiveChanged);
}

void ShellViewModel::SetIsLoading(bool value) { RaiseAndSetIfChanged(_isLoading, value, &ShellViewModel::IsLoadingChanged); }

void ShellViewModel::SetLoadingDots(const QString& value) {
    RaiseAndSetIfChanged(_loadingDots, value, &ShellViewModel::LoadingDotsChanged);
}

void ShellViewModel::SetProcessCount(const QString& value) {
    RaiseAndSetIfChanged(_processCount, value, &ShellViewModel::ProcessCountChanged);
}

// Busy indicator --------------------------------------------------------------

template <typename Apply>
void ShellViewModel::OnUiThread(Apply apply) {
    // Queued calls keep their order, and the text is only ever touched on
    // the UI thread, where the window reads it.
    if (QThread::currentThread() == thread()) apply();
    else QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

void ShellViewModel::StartLoading(std::optional<std::int32_t> initCount) {
    _timer.start();
    SetIsLoading(true);
    if (initCount) SetCount(*initCount);
}

void ShellViewModel::StopLoading() {
    _timer.stop();
    SetIsLoading(false);
    SetProcessCount("-/-");
}

void ShellViewModel::SetCount(std::int32_t num) {
    OnUiThread([this, num] { SetProcessCount(_processCount.section('/', 0, 0) + "/" + QString::number(num)); });
}

void ShellViewModel::UpdateCount(std::int32_t num) {
    OnUiThread([this, num] { SetProcessCount(QString::number(num) + "/" + _processCount.section('/', 1)); });
}

void ShellViewModel::OnTimerTick() { SetLoadingDots(QString(_loadingDots + " .").replace(" . . . . .", " .")); }

// Dialogs ----------------------------------------------------------------------

QCoro::Task<> ShellViewModel::ShowNotice(const QString& text) {
    Toolkit::ContentDialog dialog;
    dialog.Title = "Notice";
    dialog.Content = text;
    dialog.PrimaryButtonText = "Close";
    dialog.PrimaryIsDefault = true;
    co_await dialog.ShowAsync();
}

QCoro::Task<> ShellViewModel::ShowError(std::exception_ptr error) {
    Toolkit::ContentDialog dialog;
    dialog.Title = "Unhandled Exception";
    dialog.ContentControl = CreateControl("ErrorDetails.qml", {{"text", QString::fromStdString(ErrorFullText(error))}});
    dialog.PrimaryButtonText = "OK";
    co_await dialog.ShowAsync();
}

// Commands ----------------------------------------------------------------------

void ShellViewModel::Browse(const QVariant& param) { Toolkit::StartDetached(BrowseAsync(param)); }
void ShellViewModel::Decompress() { Toolkit::StartDetached(DecompressAsync()); }
void ShellViewModel::Compress() { Toolkit::StartDetached(CompressAsync()); }
void ShellViewModel::DecompressFolder() { Toolkit::StartDetached(DecompressFolderAsync()); }
void ShellViewModel::CompressFolder() { Toolkit::StartDetached(CompressFolderAsync()); }

void ShellViewModel::ShowSettingsCommand() {
    Toolkit::StartDetached([]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await ShowSettings();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_await ShowError(failure);
    }());
}

QCoro::Task<> ShellViewModel::BrowseAsync(QVariant param) {
    const QString mode = param.typeId() == QMetaType::QString ? param.toString() : QString();
    QPointer<ShellViewModel> self(this);
    if (mode == "File") {
        BrowserDialog dialog(BrowserMode::OpenFile, "Open zStd File", "zStd Files:*.zs|Any File:*.*", std::nullopt,
                             "load");
        const auto path = co_await dialog.ShowDialog();
        if (path && self) SetFilePath(*path);
    } else if (mode == "Folder") {
        BrowserDialog dialog(BrowserMode::OpenFolder, "Open Folder", std::nullopt, std::nullopt, "load-fld");
        const auto path = co_await dialog.ShowDialog();
        if (path && self) SetFolderPath(*path);
    } else {
        throw Helpers::NotImplementedError("The browse mode '" + mode.toStdString() + "' is not implemented");
    }
}

QCoro::Task<> ShellViewModel::DecompressAsync() { return Guarded(DecompressWork()); }
QCoro::Task<> ShellViewModel::CompressAsync() { return Guarded(CompressWork()); }
QCoro::Task<> ShellViewModel::DecompressFolderAsync() { return Guarded(FolderWork(true)); }
QCoro::Task<> ShellViewModel::CompressFolderAsync() { return Guarded(FolderWork(false)); }

QCoro::Task<> ShellViewModel::Guarded(QCoro::Task<> work) {
    QPointer<ShellViewModel> self(this);
    // The overlay goes when the command ends, even if the error dialog itself fails.
    Finally stop{[&] {
        if (self && self->_isLoading) self->StopLoading();
    }};
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ShowError(failure);
}

QCoro::Task<> ShellViewModel::DecompressWork() {
    QPointer<ShellViewModel> self(this);
    const QString proposed = NameWithoutExtension(_filePath);
    BrowserDialog dialog(BrowserMode::SaveFile, "Save Decompressed File",
                         "Raw File:*" + Extension(proposed) + "|Any File:*.*", proposed, "save");
    const auto path = co_await dialog.ShowDialog();
    if (!path || !self) co_return;
    StartLoading(1);
    const ByteBuffer bytes = ZStdHelper::Decompress(ToPath(_filePath));
    FileSystem::ReplaceFile(ToPath(*path), bytes);
    UpdateCount(1);
    const QString notice = "File Decompressed to '" + *path + "'";
    co_await ShowNotice(notice);
}

QCoro::Task<> ShellViewModel::CompressWork() {
    QPointer<ShellViewModel> self(this);
    BrowserDialog dialog(BrowserMode::SaveFile, "Save Compressed File", "Zstd Compressed File:*.zs|Any File:*.*",
                         LastComponent(_filePath) + ".zs", "save");
    const auto path = co_await dialog.ShowDialog();
    if (!path || !self) co_return;
    const ByteBuffer bytes = ZStdHelper::Compress(ToPath(_filePath));
    FileSystem::ReplaceFile(ToPath(*path), bytes);
    const QString notice = "File compressed to '" + *path + "'";
    co_await ShowNotice(notice);
}

QCoro::Task<> ShellViewModel::FolderWork(bool decompress) {
    QPointer<ShellViewModel> self(this);
    BrowserDialog dialog(BrowserMode::OpenFolder, "Output Folder", std::nullopt, std::nullopt, "save-fld");
    const auto output = co_await dialog.ShowDialog();
    if (!output || !IsExistingFolder(*output) || !self) co_return;
    StartLoading();
    // The worker gets values, never the view model's fields.
    const auto input = ToPath(_folderPath);
    const auto target = ToPath(*output);
    const bool recursive = _decompressRecursive;
    ShellViewModel* counter = this;
    // Named, not a temporary inside co_await: GCC 12 destroys such
    // temporaries twice.
    auto batch = [=] {
        const auto setCount = [counter](std::int32_t n) { counter->SetCount(n); };
        const auto updateCount = [counter](std::int32_t n) { counter->UpdateCount(n); };
        if (decompress) ZStdHelper::DecompressFolder(input, target, recursive, setCount, updateCount);
        else ZStdHelper::CompressFolder(input, target, recursive, setCount, updateCount);
    };
    try {
        QFuture<void> worker = QtConcurrent::run(std::move(batch));
        co_await worker;
    } catch (const QUnhandledException& e) {
        // The worker's own error, not the wrapper it travelled in.
        if (e.exception()) std::rethrow_exception(e.exception());
        throw;
    }
    if (!self) co_return;
    const QString notice = (decompress ? "Folder Decompressed to '" : "Folder compressed to '") + *output + "'";
    co_await ShowNotice(notice);
}

QCoro::Task<> ShellViewModel::ShowSettings() {
    auto& config = App::Config();
    QPointer<QQuickItem> content =
        CreateControl("SettingsContent.qml", {{"gamePath", QString::fromStdString(config.GamePath.value_or(""))}});
    Toolkit::ContentDialog dialog;
    dialog.Title = "Settings";
    dialog.ContentControl = content;
    dialog.PrimaryButtonText = "Save";
    dialog.SecondaryButtonText = "Cancel";
    dialog.PrimaryIsDefault = true;
    const auto result = co_await dialog.ShowAsync();
    if (result != Toolkit::ContentDialogResult::Primary) co_return;
    auto* box = content ? content->findChild<QObject*>("GamePathBox") : nullptr;
    if (!box) throw Error("The settings dialog lost its game path box");
    config.GamePath = box->property("text").toString().toStdString();
    config.Save();
}

} // namespace Nirk::ZStdTool::ViewModels
