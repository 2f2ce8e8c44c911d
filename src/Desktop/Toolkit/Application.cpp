#include "Desktop/Toolkit/Application.hpp"

#include <QApplication>
#include <QLoggingCategory>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <cstdlib>

namespace Nirk::ZStdTool::Toolkit {

namespace {

#if defined(__linux__)
bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}
#endif

// Qt aborts the process when its platform finds no display. On Linux, with
// no platform named, it opens the X display: try that first, as it will.
bool DisplayAnswers() {
#if defined(__linux__)
    if (Named("QT_QPA_PLATFORM") || Named("WAYLAND_DISPLAY")) return true;
    if (!Named("DISPLAY")) return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return true; // Qt then says what is missing
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool answers = true;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        answers = hasError(connection) == 0;
        disconnect(connection);
    }
    ::dlclose(xcb);
    return answers;
#else
    return true;
#endif
}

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
    if (!DisplayAnswers()) throw NoDisplayError();
    // A QApplication: the pickers are QtWidgets dialogs.
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(mode == ShutdownMode::OnLastWindowClose);
    const auto app = _factory();
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    if (app->MainWindow) app->MainWindow->show();
    return application.exec();
}

} // namespace Nirk::ZStdTool::Toolkit
