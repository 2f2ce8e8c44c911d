// Start-up of the desktop face, each case in a forked child: the settings are
// loaded once per process, and each case needs its own settings file.
#include "App/Desktop/DesktopApp.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "ChildProcess.hpp"
#include "DesktopFixture.hpp"
#include "Fixture.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QGuiApplication>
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

// Runs `body` in a child with a QGuiApplication and the settings below
// `data`; the child's assertions decide its exit status.
void InChild(const fs::path& data, const std::function<void()>& body) {
    const int status = RunForked([&] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        int argc = 1;
        char name[] = "startup";
        char* argv[] = {name, nullptr};
        QGuiApplication application(argc, argv);
        body();
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the child's own failures are printed above";
}

fs::path SettingsFile(const fs::path& data) { return data / "Nirk" / "config.json"; }

TEST(DesktopStartup, CreatesMissingSettingsBeforeTheWindowAndShowsTheSharedModel) {
    TempFolder temp;
    InChild(temp.Path(), [&] {
        Desktop::App app;
        app.Initialize();
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), R"({"GamePath":""})");
        EXPECT_EQ(Desktop::App::VisualRoot(), nullptr);
        app.OnFrameworkInitializationCompleted();
        ASSERT_NE(app.MainWindow, nullptr);
        EXPECT_EQ(Desktop::App::VisualRoot(), app.MainWindow.data()) << "the window is its own top level";
        EXPECT_EQ(app.MainWindow->property("dataContext").value<QObject*>(), ViewModels::ShellViewModel::Shared());
        EXPECT_EQ(QQuickStyle::name(), "Universal");
        EXPECT_EQ(Toolkit::TopLevel::DataTemplates().size(), 1u);
        EXPECT_FALSE(app.ConfigFailure);
        app.MainWindow->show();
        EXPECT_EQ(WaitForDialog(app.MainWindow, 300), nullptr) << "nothing to report";
    });
}

TEST(DesktopStartup, BrokenSettingsAreReportedAndCanBeReplaced) {
    TempFolder temp;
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
        EXPECT_TRUE(text.contains("\"GamePath\" is a number")) << text.toStdString();
        PressButton(app.MainWindow, dialog, "PrimaryButton");
        EXPECT_TRUE(WaitUntil([&] { return !dialog->property("visible").toBool(); }));

        EXPECT_EQ(App::Config().GamePath, "") << "the run goes on with an empty game path";
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), broken) << "the file is not touched";

        // Saving from the settings dialog replaces the broken file.
        auto* settings = app.MainWindow->findChild<QQuickItem*>("SettingsButton");
        QTest::mouseClick(app.MainWindow, Qt::LeftButton, {},
                          settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2)).toPoint());
        QObject* settingsDialog = WaitForDialog(app.MainWindow);
        ASSERT_NE(settingsDialog, nullptr);
        settingsDialog->findChild<QQuickItem*>("GamePathBox")->forceActiveFocus();
        for (char c : std::string("/games/nirk")) QTest::keyClick(app.MainWindow, c);
        PressButton(app.MainWindow, settingsDialog, "PrimaryButton");
        EXPECT_TRUE(WaitUntil([&] { return App::Config().GamePath == "/games/nirk"; }));
        EXPECT_EQ(ToText(ReadFile(SettingsFile(temp.Path()))), R"({"GamePath":"/games/nirk"})");
    });
}

TEST(DesktopStartup, LifetimeShowsTheWindowAndEndsWithItsClosing) {
    TempFolder temp;
    const int status = RunForked([&] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_DATA_HOME", temp.Path().c_str(), 1);
        char name[] = "startup";
        char* argv[] = {name, nullptr};
        bool shown = false, warnings = false, debug = true;
        // Once the loop runs: note what the lifetime did, then close the window.
        QTimer::singleShot(0, [&] {
            QWindow* window = Desktop::App::VisualRoot();
            shown = window && window->isVisible();
            warnings = QLoggingCategory::defaultCategory()->isWarningEnabled();
            debug = QLoggingCategory::defaultCategory()->isDebugEnabled();
            if (window) window->close();
        });
        const int exit = Toolkit::AppBuilder::Configure<Desktop::App>().LogToTrace(QtWarningMsg)
                             .StartWithClassicDesktopLifetime(1, argv);
        return exit == 0 && shown && warnings && !debug ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
