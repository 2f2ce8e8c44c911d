/*
 * Runs the main window's conversions as coroutines and keeps the state its buttons and overlay
 * show. A button passes through StartUnlessBusy to an Async method, which hands a Work coroutine
 * to Guarded; the work asks for a target, claims the overlay with BeginLoading where it needs one,
 * calls ZStdHelper and ends in a notice, while Guarded turns a failure into the error dialog and
 * takes the overlay down. Folder batches run on a worker thread and report back through queued
 * calls. _batchRunning, _closing and _stop decide how a batch ends on Cancel or a closing window.
 */
#include "ViewModels/ShellViewModel.hpp"

#include "App/App.hpp"
#include "Desktop/Toolkit/Commands.hpp"
#include "Desktop/Toolkit/ContentDialog.hpp"
#include "ViewModels/SettingsViewModel.hpp"
#include "Helpers/BrowserDialog/BrowserDialog.hpp"
#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QException>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace Nirk::ZStdTool::ViewModels {

namespace {

using Helpers::BrowserDialog;
using Helpers::BrowserMode;
using Helpers::ZStdHelper;

// Goes through UTF-8 because a std::filesystem::path built from a plain narrow string would be
// read in the platform's own encoding, which can garble non-ASCII names.
std::filesystem::path ToPath(const QString& text) { return FileSystem::PathFromUtf8(text.toStdString()); }

QString LastComponent(const QString& path) {
    // Accepts both separators. Without one, both searches give -1 and mid(0) returns the whole
    // text; a path that ends in a separator gives an empty name.
    return path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// From the last dot of the last component, dot included; empty without a
// dot or when the name ends with it: the save picker's raw-file pattern.
QString Extension(const QString& path) {
    const QString name = LastComponent(path);
    const auto dot = name.lastIndexOf('.');
    // "a.pack.byml" gives ".byml", while "a" and "a." give an empty text, which turns the picker's
    // pattern into a plain "*".
    return dot < 0 || dot == name.size() - 1 ? QString() : name.mid(dot);
}

QString Named(std::string name) { return QString::fromStdString(name); }

bool IsExistingFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool IsExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Where a save picker starts when its key remembers no folder yet.
std::optional<QUrl> InputFolder(const QString& file) {
    // For a file this is the folder that holds it. For a folder path without a trailing separator
    // it is the parent: "/a/b" starts the picker in "/a".
    const QFileInfo info(file);
    if (file.isEmpty() || !info.absoluteDir().exists()) return std::nullopt;
    return QUrl::fromLocalFile(info.absolutePath());
}

// Runs `always` when leaving the scope, whether the command ends or fails.
template <typename F>
struct Finally {
    F always;
    // Runs during unwinding too, and a destructor is noexcept by default, so a callable that
    // throws here would end the program.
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

// The timer is only prepared here; StartLoading and StopLoading switch it on and off with the
// overlay.
ShellViewModel::ShellViewModel(QObject* parent) : ObservableObject(parent) {
    _timer.setInterval(500);
    connect(&_timer, &QTimer::timeout, this, &ShellViewModel::OnTimerTick);
}

// Paths and what they enable -------------------------------------------------

void ShellViewModel::SetFilePath(const QString& value) {
    RaiseAndSetIfChanged(_filePath, value, &ShellViewModel::FilePathChanged);
    // The disk is looked at on each call, even when the text is unchanged, but not between calls.
    // At most one of the two flags is true: an existing file can be decompressed if its name
    // passes IsZsName and compressed if not, and an empty or missing path turns both off.
    const bool file = IsExistingFile(value);
    const bool packed = Helpers::IsZsName(value.toStdString());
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

void ShellViewModel::SetIsLoading(bool value) {
    RaiseAndSetIfChanged(_isLoading, value, &ShellViewModel::IsLoadingChanged);
}

void ShellViewModel::SetLoadingDots(const QString& value) {
    RaiseAndSetIfChanged(_loadingDots, value, &ShellViewModel::LoadingDotsChanged);
}

QString ShellViewModel::ProcessCount() const {
    const auto side = [](const std::optional<std::int32_t>& n) { return n ? QString::number(*n) : QString("-"); };
    return side(_processDone) + "/" + side(_processTotal);
}

void ShellViewModel::SetCounter(std::optional<std::int32_t> done, std::optional<std::int32_t> total) {
    // One signal covers both numbers, since ProcessCount joins them into one text. A single-file
    // decompression goes from "-/-" to "-/1" on StartLoading(1), to "1/1" on UpdateCount(1) and
    // back to "-/-" on StopLoading.
    if (done == _processDone && total == _processTotal) return;
    _processDone = done;
    _processTotal = total;
    emit ProcessCountChanged();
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
    // From here on StartUnlessBusy and BeginLoading turn other commands away, so each StartLoading
    // needs a matching StopLoading or the buttons stay dead.
    SetIsLoading(true);
    if (initCount) SetCount(*initCount);
}

void ShellViewModel::StopLoading() {
    _timer.stop();
    SetIsLoading(false);
    SetCounter(std::nullopt, std::nullopt);
}

void ShellViewModel::SetCount(std::int32_t num) {
    // _processDone is read when the lambda runs on the UI thread, not when it is queued, so a
    // total sent by the worker can't bring back an older done number.
    OnUiThread([this, num] { SetCounter(_processDone, num); });
}

void ShellViewModel::UpdateCount(std::int32_t num) {
    OnUiThread([this, num] { SetCounter(num, _processTotal); });
}

// Cycles through one to four dots: four plus one makes five, which is replaced by a single dot,
// then it grows again. The replaced text has to match the spacing of the starting value of
// _loadingDots, or the line would grow without end.
void ShellViewModel::OnTimerTick() { SetLoadingDots(QString(_loadingDots + " .").replace(" . . . . .", " .")); }

// Dialogs ----------------------------------------------------------------------

QCoro::Task<> ShellViewModel::ShowNotice(QString text) {
    Toolkit::ContentDialog dialog;
    dialog.Title = "Notice";
    dialog.Content = text;
    dialog.PrimaryButtonText = "&Close";
    dialog.PrimaryIsDefault = true;
    co_await dialog.ShowAsync();
}

QString ShellViewModel::ErrorReport(std::exception_ptr error) {
    // What went wrong first, readable without scrolling; where it was raised below.
    const auto chain = DescribeError(std::move(error));
    QString text;
    // The first pass writes one line per link, such as "A: x" and then "Caused by B: y"; the
    // second adds the places, as in "A raised at ..." and "B (cause) raised at ...".
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) text += "\nCaused by ";
        text += QString::fromStdString(chain[i].Kind + ": " + chain[i].Message);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto& link = chain[i];
        // A link with neither a place nor a trace would leave a bare heading, so it appears in the
        // first part alone.
        if (link.Where.empty() && link.Trace.empty()) continue;
        text += "\n\n" + QString::fromStdString(link.Kind) + (i == 0 ? " raised" : " (cause) raised");
        if (!link.Where.empty()) text += " at " + QString::fromStdString(link.Where);
        for (const auto& frame : link.Trace) text += "\n    " + QString::fromStdString(frame);
    }
    return text;
}

QCoro::Task<> ShellViewModel::ShowError(std::exception_ptr error) {
    Toolkit::ContentDialog dialog;
    dialog.Title = "Unhandled Exception";
    dialog.Content = ErrorReport(std::move(error));
    dialog.ContentReadOnlyBox = true;
    dialog.PrimaryButtonText = "OK";
    dialog.ReturnPressesPrimary = true;
    co_await dialog.ShowAsync();
}

// Commands ----------------------------------------------------------------------

template <typename MakeTask>
void ShellViewModel::StartUnlessBusy(MakeTask make) {
    // The task is made inside the test because a QCoro task starts running as soon as its function
    // is called. An open picker does not set _isLoading, so two commands can still reach their
    // pickers together; BeginLoading sorts that out later.
    if (!_isLoading) Toolkit::StartDetached(make());
}

void ShellViewModel::Browse(const QVariant& param) {
    StartUnlessBusy([this, param] { return BrowseAsync(param); });
}
void ShellViewModel::Decompress() {
    StartUnlessBusy([this] { return DecompressAsync(); });
}
void ShellViewModel::Compress() {
    StartUnlessBusy([this] { return CompressAsync(); });
}
void ShellViewModel::DecompressFolder() {
    StartUnlessBusy([this] { return DecompressFolderAsync(); });
}
void ShellViewModel::CompressFolder() {
    StartUnlessBusy([this] { return CompressFolderAsync(); });
}

void ShellViewModel::ShowSettingsCommand() {
    // This lambda is itself a coroutine and captures nothing on purpose of lifetime: captures live
    // in the closure, which is gone when StartUnlessBusy returns, while the coroutine goes on.
    StartUnlessBusy([]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await ShowSettings();
        } catch (...) {
            // co_await is not allowed inside a catch block, so the failure is kept and shown after
            // it.
            failure = std::current_exception();
        }
        if (failure) co_await ShowError(failure);
    });
}

QCoro::Task<> ShellViewModel::BrowseAsync(QVariant param) {
    // A parameter that is not a string becomes an empty mode and ends in the exception below, as
    // an unknown word does. The exception is held by the task and reaches whoever awaits it.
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

QCoro::Task<> ShellViewModel::DecompressAsync() {
    // Shared by both coroutines: the work sets ownsOverlay when it claims the overlay, and Guarded
    // reads it at the end. The work already runs up to its first wait before Guarded is entered; a
    // failure that early is kept in its task and comes out at Guarded's co_await.
    auto command = std::make_shared<Command>();
    return Guarded(command, DecompressWork(command));
}
QCoro::Task<> ShellViewModel::CompressAsync() {
    auto command = std::make_shared<Command>();
    return Guarded(command, CompressWork(command));
}
QCoro::Task<> ShellViewModel::DecompressFolderAsync() {
    auto command = std::make_shared<Command>();
    return Guarded(command, FolderWork(command, true));
}
QCoro::Task<> ShellViewModel::CompressFolderAsync() {
    auto command = std::make_shared<Command>();
    return Guarded(command, FolderWork(command, false));
}

bool ShellViewModel::BeginLoading(Command& command, std::optional<std::int32_t> initCount) {
    // Another command got here first (its picker was open at the same time):
    // this one gives way rather than share the overlay.
    if (_isLoading) return false;
    // Set before the overlay goes up, so that Guarded takes it down even if something in
    // StartLoading throws.
    command.ownsOverlay = true;
    StartLoading(initCount);
    return true;
}

QCoro::Task<> ShellViewModel::Guarded(std::shared_ptr<Command> command, QCoro::Task<> work) {
    // The view model may be gone when the work or a dialog ends, so the clean-up asks self first.
    QPointer<ShellViewModel> self(this);
    // The overlay goes when the command that put it up ends, even if the
    // error dialog itself fails; no other command takes it down.
    Finally stop{[&] {
        if (self && command->ownsOverlay) self->StopLoading();
    }};
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const auto explained = ExplainGameFolder(failure);
    // The overlay of this command is still up while the error dialog is open, because stop runs
    // when the coroutine's scope ends; until then StartUnlessBusy starts nothing else.
    co_await ShowError(explained);
}

std::exception_ptr ShellViewModel::ExplainGameFolder(std::exception_ptr failure) {
    bool dictionaries = false;
    try {
        // An exception_ptr can't be asked for its type, so it is thrown again here just to see
        // which handler takes it.
        std::rethrow_exception(failure);
    } catch (const CodecSetError&) {
        dictionaries = true;
    } catch (...) {}
    if (!dictionaries) return failure;
    // The path the set was built from: the settings may have changed since.
    const auto state = ZStdHelper::State();
    // An absolute archive path means the game folder was set properly when the dictionaries were
    // looked for, so the failure has another cause and is shown as it is.
    if (!state.archive.empty() && state.archive.is_absolute()) return failure;
    const std::string path = App::Config().GamePath.value_or("");
    const std::string settings = FileSystem::Quoted(NirkConfig::SettingsPath());
    if (!path.empty() && FileSystem::PathFromUtf8(path).is_absolute()) {
        // Saved after this run's one attempt to load the dictionaries.
        return std::make_exception_ptr(
            Error("The dictionaries of this run were looked for before the game folder was set, and they are loaded "
                  "once a run. The game folder saved since, " +
                      FileSystem::Quoted(FileSystem::PathFromUtf8(path)) +
                      ", is used from the next start of the program: close it and start it again.",
                  failure));
    }
    // Reached with an empty or a relative path: "games/x" gives "is the relative path 'games/x'".
    // The original failure goes along as the cause, so its details are kept.
    const std::string what = path.empty() ? "is empty" : "is the relative path '" + path + "'";
    return std::make_exception_ptr(Error(
        "The game folder is not set: \"GamePath\" in the settings file " + settings + " " + what +
            ". Press Settings, enter the full path of the game folder (the folder that holds " +
            Helpers::DictionaryArchiveInGame().generic_string() + "), save, and start the program again.",
        failure));
}

QCoro::Task<> ShellViewModel::DecompressWork(std::shared_ptr<Command> command) {
    QPointer<ShellViewModel> self(this);
    const QString proposed = Named(Helpers::DecompressedName(LastComponent(_filePath).toStdString()));
    BrowserDialog dialog(BrowserMode::SaveFile, "Save Decompressed File",
                         "Raw File:*" + Extension(proposed) + "|Any File:*.*", proposed, "save");
    dialog.SetDefaultDirectory(InputFolder(_filePath));
    const auto path = co_await dialog.ShowDialog();
    // BeginLoading comes last because it has an effect: a cancelled picker must not put up the
    // overlay, and self has to be tested before a member is called.
    if (!path || !self || !BeginLoading(*command, 1)) co_return;
    // The result is held in memory before the target is touched, so a file that fails to
    // decompress leaves an existing target as it was.
    const ByteBuffer bytes = ZStdHelper::Decompress(ToPath(_filePath));
    FileSystem::ReplaceFile(ToPath(*path), bytes);
    UpdateCount(1);
    const QString notice = "File Decompressed to '" + *path + "'";
    co_await ShowNotice(notice);
}

// The command is left unnamed and unchanged: ownsOverlay stays false, so Guarded never takes down
// an overlay that belongs to another command.
QCoro::Task<> ShellViewModel::CompressWork(std::shared_ptr<Command>) {
    QPointer<ShellViewModel> self(this);
    BrowserDialog dialog(BrowserMode::SaveFile, "Save Compressed File", "Zstd Compressed File:*.zs|Any File:*.*",
                         Named(Helpers::CompressedName(LastComponent(_filePath).toStdString())), "save");
    dialog.SetDefaultDirectory(InputFolder(_filePath));
    const auto path = co_await dialog.ShowDialog();
    // Compress shows no overlay, but does not start under another command's.
    if (!path || !self || _isLoading) co_return;
    const ByteBuffer bytes = ZStdHelper::Compress(ToPath(_filePath));
    FileSystem::ReplaceFile(ToPath(*path), bytes);
    const QString notice = "File compressed to '" + *path + "'";
    co_await ShowNotice(notice);
}

namespace {

QString Files(std::int32_t count) { return QString::number(count) + (count == 1 ? " file" : " files"); }

// The notice's second line: what was done, and what was left out and why.
QString Outcome(const ZStdHelper::BatchResult& result, const ZStdHelper::LeftOut& left, bool decompress) {
    const QString verb = decompress ? "decompressed" : "compressed";
    // A stopped batch with 3 of 10 done gives "3 of 10 files decompressed."; a finished one with a
    // single file gives "1 file decompressed."
    QString line = result.stopped ? QString("%1 of %2 files %3.").arg(result.done).arg(result.total).arg(verb)
                                  : Files(result.done) + " " + verb + ".";
    if (left.inSubFolders > 0)
        line += " " + Files(left.inSubFolders) +
                " in sub-folders left out: \"De/Compress Folder Recursively\" is not ticked.";
    if (left.byName > 0)
        line += " " + Files(left.byName) +
                (decompress ? " not ending in .zs left out." : " ending in .zs or named ZsDic.pack left out.");
    return line;
}

} // namespace

QCoro::Task<> ShellViewModel::FolderWork(std::shared_ptr<Command> command, bool decompress) {
    QPointer<ShellViewModel> self(this);
    BrowserDialog dialog(BrowserMode::OpenFolder, "Output Folder", std::nullopt, std::nullopt, "save-fld");
    dialog.SetDefaultDirectory(InputFolder(_folderPath));
    const auto output = co_await dialog.ShowDialog();
    // The chosen folder has to exist already. BeginLoading is given no count, so the overlay shows
    // "-/-" until the worker reports its totals.
    if (!output || !IsExistingFolder(*output) || !self || !BeginLoading(*command)) co_return;
    // The worker gets values, never the view model's fields.
    const auto input = ToPath(_folderPath);
    const auto target = ToPath(*output);
    const bool recursive = _decompressRecursive;
    ShellViewModel* counter = this;
    ZStdHelper::BatchOptions options;
    options.recursive = recursive;
    // Both callbacks run on the worker and go through SetCount and UpdateCount, which queue the
    // change for the UI thread; setting the counter directly here would race with the window.
    options.setCount = [counter](const ZStdHelper::BatchTotals& totals) { counter->SetCount(totals.files); };
    options.updateCount = [counter](const ZStdHelper::BatchStep& step) { counter->UpdateCount(step.done); };
    // A stop request can't be taken back, so each batch gets a new source; with the old one, a
    // batch after a cancelled one would stop at once.
    _stop = std::stop_source();
    options.stop = _stop.get_token();
    _batchRunning = true;
    SetCanCancel(true);
    struct Outcomes {
        ZStdHelper::BatchResult result;
        ZStdHelper::LeftOut left;
    };
    // Copies all it uses, as it runs on another thread while this coroutine is suspended. The
    // left-out files are counted there too, which keeps that work off the UI thread.
    auto batch = [=] {
        Outcomes outcomes;
        outcomes.result = decompress ? ZStdHelper::DecompressFolder(input, target, options)
                                     : ZStdHelper::CompressFolder(input, target, options);
        outcomes.left = ZStdHelper::LeftOutOf(input, recursive, decompress);
        return outcomes;
    };
    Outcomes outcomes;
    std::exception_ptr failure;
    try {
        QFuture<Outcomes> worker = QtConcurrent::run(std::move(batch));
        // The UI thread goes on handling events during this wait, which is what lets Cancel and
        // RequestClose act on a running batch.
        outcomes = co_await worker;
    } catch (const QUnhandledException& e) {
        // The worker's own error, not the wrapper it travelled in.
        failure = e.exception() ? e.exception() : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (_closing == Closing::Asking) {
        // Closing was asked while the last files were done: the answer decides.
        auto answered = qCoro(this, &ShellViewModel::CloseQuestionAnswered);
        co_await answered;
        if (!self) co_return;
    }
    // Cleared before the outcomes below, since RequestClose refuses while it is true: a window
    // that asks again on CloseRequested would be turned down.
    _batchRunning = false;
    SetCanCancel(false);
    if (failure) {
        // Shown, and the window stays: an error is not left unseen by closing.
        _closing = Closing::No;
        // Goes to Guarded, which shows it and takes the overlay down.
        std::rethrow_exception(failure);
    }
    if (_closing == Closing::Stopping) {
        // Closes without a notice, also when the batch had finished all its files before the
        // answer came.
        emit CloseRequested();
        co_return;
    }
    // Stopped by Cancel or not, the batch ends in a notice. With 3 of 10 done it begins "Stopped:
    // 3 of 10 files decompressed to", followed by the folder.
    const QString first = outcomes.result.stopped
                              ? QString("Stopped: %1 of %2 files %3 to '%4'")
                                    .arg(outcomes.result.done)
                                    .arg(outcomes.result.total)
                                    .arg(decompress ? "decompressed" : "compressed", *output)
                              : (decompress ? "Folder Decompressed to '" : "Folder compressed to '") + *output + "'";
    const QString notice = first + "\n" + Outcome(outcomes.result, outcomes.left, decompress);
    co_await ShowNotice(notice);
}

bool ShellViewModel::RequestClose() {
    if (!_batchRunning) return true;
    // While the question is open or has been answered with Stop, _closing is no longer No, so
    // repeated tries to close just get false.
    if (_closing == Closing::No) Toolkit::StartDetached(AskToClose());
    return false;
}

QCoro::Task<> ShellViewModel::AskToClose() {
    QPointer<ShellViewModel> self(this);
    // Set before the first wait, and the coroutine runs that far within RequestClose, so a second
    // call already finds Asking. The batch keeps working while the question is open.
    _closing = Closing::Asking;
    Toolkit::ContentDialog dialog;
    dialog.Title = "Stop the batch and close?";
    dialog.Content = "The files written so far are kept; the files being written now are finished first.";
    dialog.PrimaryButtonText = "&Stop";
    dialog.SecondaryButtonText = "&Keep working";
    const auto result = co_await dialog.ShowAsync();
    if (!self) co_return;
    // Any result other than Stop, a dismissed dialog included, lets the batch go on.
    if (result == Toolkit::ContentDialogResult::Primary) {
        _closing = Closing::Stopping;
        _stop.request_stop();
        SetCanCancel(false);
    } else {
        _closing = Closing::No;
    }
    // Comes after _closing has its final value, because a waiting FolderWork resumes on this
    // signal and reads it. If the batch is still running, FolderWork is not waiting and reads the
    // value when its worker ends.
    emit CloseQuestionAnswered();
}

void ShellViewModel::SetCanCancel(bool value) {
    RaiseAndSetIfChanged(_canCancel, value, &ShellViewModel::CanCancelChanged);
}

void ShellViewModel::Cancel() {
    // The first press turns _canCancel off, so a second one does nothing. _closing is left alone:
    // the window stays open and the notice appears.
    if (!_canCancel) return;
    _stop.request_stop();
    SetCanCancel(false);
}

QCoro::Task<> ShellViewModel::ShowSettings() {
    auto& config = App::Config();
    // Dropped with the dialog; the view built for it binds to it.
    auto settings = std::make_unique<SettingsViewModel>(QString::fromStdString(config.GamePath.value_or("")));
    Toolkit::ContentDialog dialog;
    dialog.Title = "Settings";
    dialog.ContentModel = settings.get();
    dialog.PrimaryButtonText = "&Save";
    dialog.SecondaryButtonText = "&Cancel";
    dialog.PrimaryIsDefault = true;
    const auto result = co_await dialog.ShowAsync();
    // The edits live in the SettingsViewModel until here, so leaving the dialog any other way
    // drops them and the configuration stays untouched.
    if (result != Toolkit::ContentDialogResult::Primary) co_return;
    config.GamePath = settings->GamePath().toStdString();
    config.Save();

    // The dictionaries are loaded once a run: say so when they already come
    // (or failed to come) from another folder, and offer to start again.
    const auto state = ZStdHelper::State();
    // No dictionaries have been asked for in this run yet, so no restart is needed for the new
    // folder.
    if (state.kind == ZStdHelper::SetState::Kind::NotBuilt) co_return;
    std::error_code error;
    const auto now = App::DictionaryArchivePath();
    // Finds the same file behind two spellings of a path. With the error_code it returns false for
    // files that can't be found instead of throwing, so the next line compares the paths as
    // written: saving the same wrong folder again offers no restart.
    if (!state.archive.empty() && std::filesystem::equivalent(state.archive, now, error)) co_return;
    if (!state.archive.empty() && state.archive == now) co_return;
    const QString from = state.archive.empty() ? QString()
                                               : " from " + QString::fromStdString(FileSystem::Quoted(state.archive));
    const QString notice = QString("The game folder is saved. The dictionaries of this run ") +
                           (state.kind == ZStdHelper::SetState::Kind::Built ? "were loaded" : "failed to load") + from +
                           ", so the new folder is used from the next start of the program.";
    Toolkit::ContentDialog offer;
    offer.Title = "Notice";
    offer.Content = notice;
    offer.PrimaryButtonText = "&Restart now";
    offer.SecondaryButtonText = "&Later";
    offer.PrimaryIsDefault = true;
    const auto answer = co_await offer.ShowAsync();
    // A failed start throws out of this coroutine and, by way of ShowSettingsCommand, ends in the
    // error dialog.
    if (answer == Toolkit::ContentDialogResult::Primary) Shared()->Restart();
}

QByteArray ShellViewModel::WindowState() const {
    // Gives one compact line, for example {"FilePath":"/a/b.zs","FolderPath":"","Recursive":true}.
    // RestoreWindowState reads the same three keys, so a renamed key has to change in both.
    const QJsonObject state{{"FilePath", _filePath}, {"FolderPath", _folderPath}, {"Recursive", _decompressRecursive}};
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

void ShellViewModel::RestoreWindowState(const QByteArray& state) {
    const QJsonObject values = QJsonDocument::fromJson(state).object();
    // Text that is not a JSON object parses to an empty one and leaves the window as it is. A
    // missing path becomes empty and a missing tick counts as set, like the field's default.
    if (values.isEmpty()) return;
    // The setters are used rather than the fields, so that what the paths enable is worked out
    // again from the disk.
    SetFilePath(values["FilePath"].toString());
    SetFolderPath(values["FolderPath"].toString());
    SetDecompressRecursive(values["Recursive"].toBool(true));
}

void ShellViewModel::Restart() {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    // Keeps the working directory, so that relative paths in the restored boxes mean the same
    // files in the new run.
    process.setWorkingDirectory(QDir::currentPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the environment, so this process's own stays unchanged and the new one
    // still gets the rest.
    environment.insert(RestartStateVariable, QString::fromUtf8(WindowState()));
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        throw Error("Could not start the program again: " + process.errorString().toStdString() +
                    ". Close it and start it yourself; the new game folder is used then.");
    // Sent only after the new process has started; when the start fails, the window stays open
    // with its state.
    emit CloseRequested();
}

} // namespace Nirk::ZStdTool::ViewModels
