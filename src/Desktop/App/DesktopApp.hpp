#pragma once

#include "App/App.hpp"
#include "Desktop/Toolkit/Application.hpp"
#include <QQuickWindow>

#include <exception>
#include <memory>

namespace Nirk::ZStdTool::Views {
class ShellView;
}

namespace Nirk::ZStdTool::Desktop {

// The desktop application object: the run's settings record (from the core
// App), the view lookup and theme it registers, and the main window, which
// owns every picker and dialog.
class App : public Toolkit::Application, public ZStdTool::App {
    Q_OBJECT

public:
    App();
    ~App() override;

    // Loads the settings, then registers the view lookup and the theme.
    void Initialize() override;
    // The view lookup and the views it knows, in the toolkit's data templates.
    static void RegisterViews();
    // Creates the main window with the shared view model as its data context.
    void OnFrameworkInitializationCompleted() override;

    // The main window; empty until start-up has created it, and again once
    // it is gone. Kept by the toolkit, which shows every picker and dialog over it.
    static QQuickWindow* VisualRoot();
    static void SetVisualRoot(QQuickWindow* window);

    // The style the views are drawn with: FluentWinUI3 where Qt has it, else Universal.
    static QString StyleName();

    // Why the settings could not be loaded at start-up; the run then goes on
    // with an empty game path in memory and the file untouched.
    std::exception_ptr ConfigFailure;

private:
    std::unique_ptr<Views::ShellView> _shellView;
};

} // namespace Nirk::ZStdTool::Desktop
