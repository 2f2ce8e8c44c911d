#include "Desktop/Toolkit/Application.hpp"

#include <QApplication>
#include <QLoggingCategory>

namespace Nirk::ZStdTool::Toolkit {

namespace {
// QtMsgType's values are not in order of severity.
int Severity(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 2;
}
} // namespace

AppBuilder& AppBuilder::LogToTrace(QtMsgType minimum) {
    QString rules;
    for (auto [type, name] : {std::pair{QtDebugMsg, "debug"}, std::pair{QtInfoMsg, "info"},
                              std::pair{QtWarningMsg, "warning"}, std::pair{QtCriticalMsg, "critical"}})
        if (Severity(type) < Severity(minimum)) rules += QString("*.") + name + "=false\n";
    QLoggingCategory::setFilterRules(rules);
    return *this;
}

int AppBuilder::StartWithClassicDesktopLifetime(int argc, char** argv, ShutdownMode mode) {
    // A QApplication: the pickers are QtWidgets dialogs.
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(mode == ShutdownMode::OnLastWindowClose);
    const auto app = _factory();
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    if (app->MainWindow) {
        if (mode == ShutdownMode::OnMainWindowClose)
            QObject::connect(app->MainWindow, &QWindow::visibleChanged, &application, [&](bool visible) {
                if (!visible) application.quit();
            });
        app->MainWindow->show();
    }
    return application.exec();
}

} // namespace Nirk::ZStdTool::Toolkit
