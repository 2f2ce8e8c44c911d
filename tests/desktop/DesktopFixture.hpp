#pragma once

#include "Desktop/Toolkit/StorageProvider.hpp"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace Nirk::ZStdTool::Testing {

// Stands in for the pickers: each call takes the next prepared answer and
// records the options it was shown with.
class FakeStorageProvider : public Toolkit::IStorageProvider {
public:
    // A list of picked URLs; an empty list is a cancelled picker.
    std::deque<QList<QUrl>> Answers;
    std::vector<
        std::variant<Toolkit::FilePickerOpenOptions, Toolkit::FolderPickerOpenOptions, Toolkit::FilePickerSaveOptions>>
        Shown;

    void Answer(QList<QUrl> urls) { Answers.push_back(std::move(urls)); }
    void AnswerPath(const QString& path) { Answer({QUrl::fromLocalFile(path)}); }
    void Cancel() { Answer({}); }

    QCoro::Task<QList<QUrl>> OpenFilePickerAsync(Toolkit::FilePickerOpenOptions options) override;
    QCoro::Task<QList<QUrl>> OpenFolderPickerAsync(Toolkit::FolderPickerOpenOptions options) override;
    QCoro::Task<std::optional<QUrl>> SaveFilePickerAsync(Toolkit::FilePickerSaveOptions options) override;
    QCoro::Task<std::optional<Toolkit::FolderHandle>> GetParentFolderAsync(QUrl item) override;

private:
    QList<QUrl> Next();
};

// A real Qt Quick window on the offscreen platform, registered as the main
// window, with the fake pickers in place.
class DesktopWindow {
public:
    DesktopWindow();
    ~DesktopWindow();

    QQuickWindow* Window() const { return _window; }
    FakeStorageProvider& Pickers() { return *_pickers; }
    QQmlEngine& Engine() { return *_engine; }
    // Takes the window down early, as closing it would.
    void Destroy();

private:
    std::unique_ptr<QQmlEngine> _engine;
    QPointer<QQuickWindow> _window;
    std::shared_ptr<FakeStorageProvider> _pickers;
};

// The dialog open in `window`, once its opening has finished; null if none
// opens within the timeout.
QObject* WaitForDialog(QQuickWindow* window, int timeoutMs = 5000);
QString DialogTitle(QObject* dialog);
QString DialogText(QObject* dialog); // the text content, or the error details
// Clicks a dialog button with the mouse, as the user would.
void PressButton(QQuickWindow* window, QObject* dialog, const char* objectName);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Waits for the dialog, checks its title, presses `button` and waits until it
// has gone; returns its text (a failed check is reported to the running test).
QString CloseDialog(QQuickWindow* window, const char* title, const char* button = "PrimaryButton");

// Runs a task to its end in a nested event loop and passes on its failure
// (QCoro::waitFor alone would wait forever for a task that throws).
template <typename T>
T Await(QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> inner, std::exception_ptr& error) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& out, std::exception_ptr& error) -> QCoro::Task<> {
            try {
                out = co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
        }(std::move(task), result, failure));
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// For test mains: offscreen platform, the style the program uses, and the
// settings of a game folder made from the fixture below `root`.
void PrepareDesktopProcess(const std::filesystem::path& root);

} // namespace Nirk::ZStdTool::Testing
