/*
 * Puts a real Qt Quick window and a scripted file picker under the desktop tests, and drives
 * dialogs by polling and mouse clicks. The process is prepared first; then a DesktopWindow
 * registers its window and pickers with the application and withdraws them when it ends.
 * CloseDialog chains the helpers: wait until a dialog is open, read its title and text, click a
 * button, wait until it has gone.
 */
#include "DesktopFixture.hpp"

#include "Desktop/App/DesktopApp.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "Fixture.hpp"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QtQuickTest/quicktest.h>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace Nirk::ZStdTool::Testing {

QList<QUrl> FakeStorageProvider::Next() {
    // Taking from an empty deque would be undefined behaviour. The pickers record their options
    // before this call, so Shown also holds the picker that had no answer.
    if (Answers.empty()) throw std::logic_error("a picker was shown that the test did not expect");
    auto answer = Answers.front();
    Answers.pop_front();
    return answer;
}

QCoro::Task<QList<QUrl>> FakeStorageProvider::OpenFilePickerAsync(Toolkit::FilePickerOpenOptions options) {
    Shown.emplace_back(options);
    co_return Next();
}

QCoro::Task<QList<QUrl>> FakeStorageProvider::OpenFolderPickerAsync(Toolkit::FolderPickerOpenOptions options) {
    Shown.emplace_back(options);
    co_return Next();
}

QCoro::Task<std::optional<QUrl>> FakeStorageProvider::SaveFilePickerAsync(Toolkit::FilePickerSaveOptions options) {
    Shown.emplace_back(options);
    const auto answer = Next();
    co_return answer.isEmpty() ? std::nullopt : std::optional<QUrl>(answer.front());
}

QCoro::Task<std::optional<Toolkit::FolderHandle>> FakeStorageProvider::GetParentFolderAsync(QUrl item) {
    // Removing the file name leaves a trailing slash, hence the second flag: /games/a/x.bin
    // becomes /games/a/ and then /games/a.
    co_return item.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
}

DesktopWindow::DesktopWindow()
    : _engine(std::make_unique<QQmlEngine>()), _pickers(std::make_shared<FakeStorageProvider>()) {
    QQmlComponent component(_engine.get());
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { width: 580; height: 350; visible: true }",
        QUrl("qrc:/test-window.qml"));
    _window = qobject_cast<QQuickWindow*>(component.create());
    if (!_window) throw std::runtime_error("no test window: " + component.errorString().toStdString());
    if (!QTest::qWaitForWindowExposed(_window)) throw std::runtime_error("test window not exposed");
    Desktop::App::SetVisualRoot(_window);
    Toolkit::TopLevel::SetStorageProvider(_pickers);
}

DesktopWindow::~DesktopWindow() {
    Toolkit::TopLevel::SetStorageProvider(nullptr);
    Destroy();
}

// The application lets go of the window before it is deleted. After an early call from a test the
// destructor calls this again: the QPointer is null by then, and deleting null does nothing.
void DesktopWindow::Destroy() {
    Desktop::App::SetVisualRoot(nullptr);
    delete _window.data();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }

QObject* WaitForDialog(QQuickWindow* window, int timeoutMs) {
    QObject* found = nullptr;
    WaitUntil(
        [&] {
            // A null window matches nothing, so the call runs out its timeout and returns null.
            if (!window) return false;
            for (QObject* candidate : window->contentItem()->findChildren<QObject*>()) {
                if (candidate->inherits("QQuickDialog") && candidate->property("opened").toBool()) {
                    found = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QString DialogTitle(QObject* dialog) { return dialog->property("title").toString(); }

QString DialogText(QObject* dialog) {
    if (dialog->property("contentReadOnly").toBool())
        if (auto* details = dialog->findChild<QObject*>("ContentBoxText")) return details->property("text").toString();
    return dialog->property("contentText").toString();
}

void PressButton(QQuickWindow* window, QObject* dialog, const char* objectName) {
    auto* button = dialog->findChild<QQuickItem*>(objectName);
    if (!button) throw std::runtime_error(std::string("the dialog has no button ") + objectName);
    // The button box places its buttons in a polish pass of its own.
    QQuickTest::qWaitForPolish(window);
    QQuickTest::qWaitForPolish(button);
    // mouseClick takes window coordinates: a 100 by 40 button whose corner lies at (200, 300) is
    // clicked at (250, 320).
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

QString CloseDialog(QQuickWindow* window, const char* title, const char* button) {
    QObject* dialog = WaitForDialog(window);
    if (!dialog) {
        ADD_FAILURE() << "no dialog \"" << title << "\"";
        return {};
    }
    EXPECT_EQ(DialogTitle(dialog), title);
    const QString text = DialogText(dialog);
    PressButton(window, dialog, button);
    EXPECT_TRUE(WaitUntil([&] { return !dialog->property("visible").toBool(); }));
    return text;
}

// Call this before the Qt application object is created and before the first DesktopWindow: Qt
// reads the platform variable at startup, and the style must be set before any QML that imports Qt
// Quick Controls is loaded.
void PrepareDesktopProcess(const std::filesystem::path& root) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    UseSettingsNaming(root / "data", MakeGameFolder(root / "game"));
    QQuickStyle::setStyle("Universal");
}

} // namespace Nirk::ZStdTool::Testing
