// Start-up of the desktop face, each case in a forked child: the settings are
// loaded once per process, and each case needs its own settings file.
#include "Desktop/App/DesktopApp.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "ChildProcess.hpp"
#include "DesktopFixture.hpp"
#include "Fixture.hpp"
#include "Helpers/ZStdHelper/ZStdHelper.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace Nirk::ZStdTool::Testing {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child with a QApplication and the settings below
// `data`; the child's assertions decide its exit status.
void InChild(const fs::path& data, const std::function<void()>& body) {
    // The child's assertion failures live in its own memory, so the exit status has to carry them
    // back: 1 for a recorded failure, 99 when `body` throws and -1 when a signal ends the child.
    // Comparing with 0 covers all three.
    const int status = RunForked([&] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("NIRK_DATA_HOME", data.c_str(), 1);
        // QApplication keeps references to argc and argv, so they are declared before it and
        // outlive it.
        int argc = 1;
        char name[] = "startup";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        body();
        // A failed ASSERT_* only returns from `body`, so control still arrives here and
        // HasFailure() counts fatal and non-fatal failures alike.
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the child's own failures are printed above";
}

// The tests both seed and read back this file, so the layout must match what the application
// derives from NIRK_DATA_HOME.
fs::path SettingsFile(const fs::path& data) { return data / "Nirk" / "config.json"; }

TEST(DesktopStartup, CreatesMissingSettingsBeforeTheWindowAndShowsTheSharedModel) {
    TempFolder temp;
    InChild(temp.Path(), [&] {
        Desktop::App app;
        // Nothing was written to the folder beforehand, so the content checked next can only come
        // from this call.
        app.Initialize();
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), R"({"GamePath":""})");
        // Still null although the file already exists: this pair of checks proves the order,
        // settings first and window second.
        EXPECT_EQ(Desktop::App::VisualRoot(), nullptr);
        app.OnFrameworkInitializationCompleted();
        ASSERT_NE(app.MainWindow, nullptr);
        EXPECT_EQ(Desktop::App::VisualRoot(), app.MainWindow.data()) << "the window is its own top level";
        EXPECT_EQ(app.MainWindow->property("dataContext").value<QObject*>(), ViewModels::ShellViewModel::Shared());
        EXPECT_EQ(QQuickStyle::name(), "Universal");
        EXPECT_EQ(Toolkit::TopLevel::DataTemplates().size(), 1u);
        EXPECT_FALSE(app.ConfigFailure);
        app.MainWindow->show();
        // The absence of a dialog can only be shown by waiting for one and getting null back.
        EXPECT_EQ(WaitForDialog(app.MainWindow, 300), nullptr) << "nothing to report";
    });
}

TEST(DesktopStartup, BrokenSettingsAreReportedAndCanBeReplaced) {
    TempFolder temp;
    // This is well-formed JSON whose value has the wrong type, which is why the expected reason
    // below speaks of a number and not of a syntax error.
    const std::string broken = R"({"GamePath": 12})";
    WriteFile(SettingsFile(temp.Path()), broken);
    InChild(temp.Path(), [&] {
        Desktop::App app;
        app.Initialize();
        app.OnFrameworkInitializationCompleted();
        ASSERT_NE(app.MainWindow, nullptr);
        app.MainWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainWindow));

        QObject* dialog = WaitForDialog(app.MainWindow);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(DialogTitle(dialog), "Unhandled Exception");
        const QString text = DialogText(dialog);
        EXPECT_TRUE(text.contains(QString::fromStdString(SettingsFile(temp.Path()).string()))) << text.toStdString();
        // Sections count from zero and the end is included, so 0 to 2 means the first three lines.
        EXPECT_TRUE(text.section('\n', 0, 2).contains("\"GamePath\" is a number"))
            << "the reason is in the first lines: " << text.toStdString();
        PressButton(app.MainWindow, dialog, "PrimaryButton");
        // The dialog may still be closing after the press, so its state is polled instead of read
        // once.
        EXPECT_TRUE(WaitUntil([&] { return !dialog->property("visible").toBool(); }));

        EXPECT_EQ(App::Config().GamePath, "") << "the run goes on with an empty game path";
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), broken) << "the file is not touched";

        // Saving from the settings dialog replaces the broken file.
        auto* settings = app.MainWindow->findChild<QQuickItem*>("SettingsButton");
        // The click is sent to the window, so the button's centre is mapped from its own
        // coordinates to the scene. For a button of 40 by 20 the local point is (20, 10).
        QTest::mouseClick(app.MainWindow, Qt::LeftButton, {},
                          settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2)).toPoint());
        QObject* settingsDialog = WaitForDialog(app.MainWindow);
        ASSERT_NE(settingsDialog, nullptr);
        // Keys are sent to the window and go to the item with focus; without this step the box
        // would not receive the text.
        settingsDialog->findChild<QQuickItem*>("GamePathBox")->forceActiveFocus();
        for (char c : std::string("/games/nirk")) QTest::keyClick(app.MainWindow, c);
        PressButton(app.MainWindow, settingsDialog, "PrimaryButton");
        // The configuration in memory is awaited first, and the file is compared only after that.
        EXPECT_TRUE(WaitUntil([&] { return App::Config().GamePath == "/games/nirk"; }));
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), R"({"GamePath":"/games/nirk"})");
    });
}

// A started window over the settings below `data`, with the fake pickers and
// the archive locator the entry point sets.
struct StartedWindow {
    // Members are destroyed in reverse order after the destructor body, so the provider is
    // withdrawn first and the application goes last.
    Desktop::App app;
    std::shared_ptr<FakeStorageProvider> pickers = std::make_shared<FakeStorageProvider>();
    StartedWindow() {
        // Only the function's address is handed over. The path is not worked out here, where
        // Initialize() has not yet loaded the settings it depends on.
        Helpers::ZStdHelper::SetArchiveLocator(&App::DictionaryArchivePath);
        app.Initialize();
        app.OnFrameworkInitializationCompleted();
        app.MainWindow->show();
        // A constructor cannot use ASSERT_*, which returns from the enclosing function, so a
        // failure is recorded and construction goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.MainWindow));
        Toolkit::TopLevel::SetStorageProvider(pickers);
    }
    // The provider is set through a static function and is not tied to this object, so it has to
    // be taken back explicitly.
    ~StartedWindow() { Toolkit::TopLevel::SetStorageProvider(nullptr); }

    // Opens the settings dialog, replaces the path and presses Save.
    void SaveGamePath(const std::string& path) {
        auto* button = app.MainWindow->findChild<QQuickItem*>("SettingsButton");
        QTest::mouseClick(app.MainWindow, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QObject* dialog = WaitForDialog(app.MainWindow);
        // A failure here leaves only this helper. The caller continues, and the recorded failure
        // still makes the child exit with 1.
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QQuickItem*>("GamePathBox")->forceActiveFocus();
        // Selects the present path so that the first typed character replaces it; otherwise the
        // new text would be mixed with the old.
        QTest::keyClick(app.MainWindow, Qt::Key_A, Qt::ControlModifier);
        for (char c : path) QTest::keyClick(app.MainWindow, c);
        PressButton(app.MainWindow, dialog, "PrimaryButton");
        // Returning only once the configuration holds the new path lets callers look for the
        // consequences of the save straight away.
        EXPECT_TRUE(WaitUntil([&] { return App::Config().GamePath == path; }));
    }
};

TEST(DesktopStartup, AnUnsetGameFolderIsExplainedWithTheSettingsFile) {
    TempFolder temp;
    WriteFile(SettingsFile(temp.Path()), R"({"GamePath":""})");
    // The content is not a Zstandard frame, yet the expected message is about the settings: the
    // missing folder has to be reported ahead of any complaint about the data.
    WriteFile(temp / "a.zs", "whatever");
    InChild(temp.Path(), [&] {
        StartedWindow window;
        auto* model = ViewModels::ShellViewModel::Shared();
        model->SetFilePath(QString::fromStdString((temp / "a.zs").string()));
        // The answer is put in place before Decompress(), so the fake can reply as soon as it is
        // asked for a target.
        window.pickers->AnswerPath(QString::fromStdString((temp / "a").string()));
        model->Decompress();
        const QString text = CloseDialog(window.app.MainWindow, "Unhandled Exception");
        const QString first = text.section('\n', 0, 0);
        EXPECT_TRUE(first.contains("\"GamePath\" in the settings file '" +
                                   QString::fromStdString(SettingsFile(temp.Path()).string()) + "' is empty"))
            << text.toStdString();
        EXPECT_TRUE(first.contains("Press Settings")) << text.toStdString();
        // Section 1 to 1 is the second line alone: the advice comes first and the underlying error
        // follows it.
        EXPECT_TRUE(text.section('\n', 1, 1).startsWith("Caused by CodecSetError"))
            << text.toStdString();
    });
}

TEST(DesktopStartup, SavingAnotherFolderAfterTheDictionariesLoadedSaysWhenItApplies) {
    TempFolder temp;
    const auto game = MakeGameFolder(temp / "game");
    WriteFile(SettingsFile(temp.Path()), R"({"GamePath":")" + game.string() + R"("})");
    WriteFile(temp / "raw.bin", "raw bytes");
    // The first pass saves while no dictionaries are loaded and expects silence; the second
    // compresses first and expects the notice. A child for each pass keeps the dictionaries loaded
    // in one from affecting the other.
    for (bool convertFirst : {false, true}) {
        InChild(temp.Path(), [&] {
            StartedWindow window;
            // The result is ignored, as the call is here to make the process load its dictionaries
            // from `game`.
            if (convertFirst) Helpers::ZStdHelper::Compress(temp / "raw.bin");
            window.SaveGamePath((temp / "elsewhere").string());
            if (!convertFirst) {
                EXPECT_EQ(WaitForDialog(window.app.MainWindow, 300), nullptr) << "nothing loaded yet: no notice";
                // Leaves the child's body only; the loop in the parent goes on to the second pass.
                return;
            }
            const QString text = CloseDialog(window.app.MainWindow, "Notice");
            EXPECT_TRUE(text.contains("were loaded from '" +
                                      QString::fromStdString((game / "Pack" / "ZsDic.pack.zs").string()) + "'"))
                << text.toStdString();
            EXPECT_TRUE(text.contains("the new folder is used from the next start")) << text.toStdString();
        });
        // The child's save outlives it on disk and left "elsewhere" in the file, so the next pass
        // needs the original folder written back.
        WriteFile(SettingsFile(temp.Path()), R"({"GamePath":")" + game.string() + R"("})");
    }
}

TEST(DesktopStartup, LifetimeShowsTheWindowAndEndsWithItsClosing) {
    TempFolder temp;
    // RunForked is used directly because InChild creates a QApplication of its own, and here the
    // builder under test has to set up the application.
    const int status = RunForked([&] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("NIRK_DATA_HOME", temp.Path().c_str(), 1);
        char name[] = "startup";
        char* argv[] = {name, nullptr};
        // Each flag starts at the value that fails the test, so a timer callback that never runs
        // cannot pass for success.
        bool shown = false, warnings = false, debug = true;
        // Once the loop runs: note what the lifetime did, then close the window.
        QTimer::singleShot(0, [&] {
            QWindow* window = Desktop::App::VisualRoot();
            shown = window && window->isVisible();
            warnings = QLoggingCategory::defaultCategory()->isWarningEnabled();
            debug = QLoggingCategory::defaultCategory()->isDebugEnabled();
            // Closing the window is what lets the start call return; otherwise the parent would
            // keep waiting for this child.
            if (window) window->close();
        });
        const int exit = Toolkit::AppBuilder::Configure<Desktop::App>()
                             .LogToTrace(QtWarningMsg)
                             .StartWithClassicDesktopLifetime(1, argv);
        // The conditional binds more weakly than &&, so 0 needs all four conditions to hold.
        return exit == 0 && shown && warnings && !debug ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
