#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <stdexcept>
#include <memory>

namespace Nirk::ZStdTool::Toolkit {

// The application object the desktop lifetime creates and drives:
// Initialize, then OnFrameworkInitializationCompleted, once each; the main
// window set there is shown and the run ends when it closes.
class Application : public QObject {
    Q_OBJECT

public:
    virtual void Initialize() {}
    virtual void OnFrameworkInitializationCompleted() {}

    QPointer<QQuickWindow> MainWindow;
};

enum class ShutdownMode { OnLastWindowClose };

// There is no display to open a window on; raised before Qt would abort.
class NoDisplayError : public std::runtime_error {
public:
    NoDisplayError() : std::runtime_error("there is no display to open the window on") {}
};

// Configures and starts the desktop application.
class AppBuilder {
public:
    template <typename T>
    static AppBuilder Configure() {
        AppBuilder builder;
        builder._factory = [] { return std::unique_ptr<Application>(new T()); };
        return builder;
    }

    // Qt's own log: messages of `minimum` severity and above, from every category.
    AppBuilder& LogToTrace(QtMsgType minimum = QtWarningMsg);

    // Runs the UI loop until the shutdown mode ends it; returns the exit
    // status. Throws NoDisplayError when no display answers.
    int StartWithClassicDesktopLifetime(int argc, char** argv, ShutdownMode mode = ShutdownMode::OnLastWindowClose);

private:
    std::function<std::unique_ptr<Application>()> _factory;
};

} // namespace Nirk::ZStdTool::Toolkit
