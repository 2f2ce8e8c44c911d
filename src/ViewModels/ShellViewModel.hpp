#pragma once

#include "Desktop/Toolkit/ObservableObject.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace Nirk::ZStdTool::ViewModels {

// The view model of the main window: its two paths and what they enable,
// the commands of its buttons and the busy indicator behind its overlay.
// Commands started by the window run as coroutines on the UI thread and
// never end the program: each catches what fails and shows it.
class ShellViewModel : public Toolkit::ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window binds to ShellViewModel.Shared")
    Q_PROPERTY(QString FilePath READ FilePath WRITE SetFilePath NOTIFY FilePathChanged)
    Q_PROPERTY(bool CanDecompress READ CanDecompress NOTIFY CanDecompressChanged)
    Q_PROPERTY(bool CanCompress READ CanCompress NOTIFY CanCompressChanged)
    Q_PROPERTY(bool DecompressRecursive READ DecompressRecursive WRITE SetDecompressRecursive NOTIFY
                   DecompressRecursiveChanged)
    Q_PROPERTY(QString FolderPath READ FolderPath WRITE SetFolderPath NOTIFY FolderPathChanged)
    Q_PROPERTY(bool CanDecompressFolder READ CanDecompressFolder NOTIFY CanDecompressFolderChanged)
    Q_PROPERTY(bool CanCompressFolder READ CanCompressFolder NOTIFY CanCompressFolderChanged)
    Q_PROPERTY(bool IsLoading READ IsLoading WRITE SetIsLoading NOTIFY IsLoadingChanged)
    Q_PROPERTY(QString LoadingDots READ LoadingDots WRITE SetLoadingDots NOTIFY LoadingDotsChanged)
    Q_PROPERTY(QString ProcessCount READ ProcessCount NOTIFY ProcessCountChanged)
    Q_PROPERTY(bool CanCancel READ CanCancel NOTIFY CanCancelChanged)

public:
    // The window's one instance, created on first use on the UI thread.
    static ShellViewModel* Shared();
    explicit ShellViewModel(QObject* parent = nullptr);

    QString FilePath() const { return _filePath; }
    void SetFilePath(const QString& value);
    bool CanDecompress() const { return _canDecompress; }
    bool CanCompress() const { return _canCompress; }
    bool DecompressRecursive() const { return _decompressRecursive; }
    void SetDecompressRecursive(bool value);
    QString FolderPath() const { return _folderPath; }
    void SetFolderPath(const QString& value);
    bool CanDecompressFolder() const { return _canDecompressFolder; }
    bool CanCompressFolder() const { return _canCompressFolder; }
    bool IsLoading() const { return _isLoading; }
    void SetIsLoading(bool value);
    QString LoadingDots() const { return _loadingDots; }
    void SetLoadingDots(const QString& value);
    // "done/total", each side "-" until its number is known.
    QString ProcessCount() const;

    // The buttons' commands: each starts its coroutine and returns at once.
    Q_INVOKABLE void Browse(const QVariant& param);
    Q_INVOKABLE void Decompress();
    Q_INVOKABLE void Compress();
    Q_INVOKABLE void DecompressFolder();
    Q_INVOKABLE void CompressFolder();
    // True while a folder batch runs that has not been asked to stop.
    bool CanCancel() const { return _canCancel; }
    // The overlay's Cancel button: the batch starts no further file, and
    // ends, with its notice, once the files in flight are done.
    Q_INVOKABLE void Cancel();
    // The Settings button; the command itself belongs to the class.
    Q_INVOKABLE void ShowSettingsCommand();
    // The window asks before it closes. True: it may close now. False while
    // a folder batch runs: the question "Stop the batch and close?" is shown
    // (once), and after Stop, CloseRequested comes when the files in flight
    // are done.
    Q_INVOKABLE bool RequestClose();

    // The commands as awaitable tasks. BrowseAsync passes its failures on;
    // the others end in a notice or the error dialog.
    QCoro::Task<> BrowseAsync(QVariant param);
    QCoro::Task<> DecompressAsync();
    QCoro::Task<> CompressAsync();
    QCoro::Task<> DecompressFolderAsync();
    QCoro::Task<> CompressFolderAsync();
    // Shows the settings dialog and saves on "Save"; failures pass on.
    static QCoro::Task<> ShowSettings();

    // The busy indicator. SetCount and UpdateCount may be called from any
    // thread; the counter text changes on the UI thread, in call order.
    void StartLoading(std::optional<std::int32_t> initCount = std::nullopt);
    void StopLoading();
    void SetCount(std::int32_t num);
    void UpdateCount(std::int32_t num);
    // One step of the dots animation; the 500 ms timer calls it.
    void OnTimerTick();

    // The window's state across a restart: the two boxes' texts and the
    // tick, handed to the new run in the environment variable below.
    static constexpr const char* RestartStateVariable = "NIRK_RESTART_STATE";
    QByteArray WindowState() const;
    void RestoreWindowState(const QByteArray& state);
    // Starts the program again with this window's state, then asks the
    // window to close. Throws when the program cannot be started.
    void Restart();

    // The dialogs every conversion command ends with.
    static QCoro::Task<> ShowNotice(QString text);
    static QCoro::Task<> ShowError(std::exception_ptr error);
    // The error dialog's text: kind and message of the error and of each
    // cause first, one a line; then where each was raised, one frame a line.
    static QString ErrorReport(std::exception_ptr error);

signals:
    void FilePathChanged();
    void CanDecompressChanged();
    void CanCompressChanged();
    void DecompressRecursiveChanged();
    void FolderPathChanged();
    void CanDecompressFolderChanged();
    void CanCompressFolderChanged();
    void IsLoadingChanged();
    void LoadingDotsChanged();
    void ProcessCountChanged();
    void CanCancelChanged();
    // The window should close now.
    void CloseRequested();
    void CloseQuestionAnswered();

private:
    // One run of a conversion command.
    struct Command {
        bool ownsOverlay = false; // this run switched the busy indicator on
    };
    // Ends a command's failure in the error dialog, then switches off the
    // overlay if that command switched it on.
    QCoro::Task<> Guarded(std::shared_ptr<Command> command, QCoro::Task<> work);
    // StartLoading for `command`; false, and nothing started, while another
    // command holds the overlay.
    bool BeginLoading(Command& command, std::optional<std::int32_t> initCount = std::nullopt);
    // A failure to load the dictionaries while the game path is empty or
    // relative, wrapped in one that says where and how to set it.
    static std::exception_ptr ExplainGameFolder(std::exception_ptr failure);
    // Starts a command unless the overlay is up: whatever reached a button
    // beneath it starts nothing.
    template <typename MakeTask>
    void StartUnlessBusy(MakeTask make);
    QCoro::Task<> DecompressWork(std::shared_ptr<Command> command);
    QCoro::Task<> CompressWork(std::shared_ptr<Command> command);
    QCoro::Task<> FolderWork(std::shared_ptr<Command> command, bool decompress);
    QCoro::Task<> AskToClose();
    template <typename Apply>
    void OnUiThread(Apply apply);
    void SetCanCancel(bool value);
    void SetCounter(std::optional<std::int32_t> done, std::optional<std::int32_t> total);

    QString _filePath;
    bool _canDecompress = false;
    bool _canCompress = false;
    bool _decompressRecursive = true;
    QString _folderPath;
    bool _canDecompressFolder = false;
    bool _canCompressFolder = false;
    QTimer _timer;
    bool _isLoading = false;
    QString _loadingDots = " . . . .";
    std::optional<std::int32_t> _processDone;
    std::optional<std::int32_t> _processTotal;
    bool _canCancel = false;
    std::stop_source _stop;
    // A folder batch runs on its worker, or has ended and not yet been told.
    bool _batchRunning = false;
    enum class Closing { No, Asking, Stopping } _closing = Closing::No;
};

} // namespace Nirk::ZStdTool::ViewModels
