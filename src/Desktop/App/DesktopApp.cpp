#include "Desktop/App/DesktopApp.hpp"

#include "Desktop/Toolkit/Commands.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "Helpers/Error/Error.hpp"
#include "ViewLocator/ViewLocator.hpp"
#include "ViewModels/ShellViewModel.hpp"
#include "Views/ShellView.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

// The desktop's QML modules, linked in statically.
Q_IMPORT_QML_PLUGIN(Nirk_ZStdTool_ToolkitPlugin)
Q_IMPORT_QML_PLUGIN(Nirk_ZStdTool_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Nirk_ZStdTool_ViewsPlugin)

namespace Nirk::ZStdTool::Desktop {

App::App() = default;
App::~App() = default;

void App::Initialize() {
    // The first use of the application's class-level state loads the settings.
    ConfigFailure = LoadConfigOrDefaults();

    RegisterViews();

    QQuickStyle::setStyle(StyleName());
    Toolkit::TopLevel::Theme();
}

void App::RegisterViews() {
    Toolkit::TopLevel::DataTemplates().push_back(std::make_unique<ViewLocator>());
    ViewLocator::RegisterView("Nirk::ZStdTool::Views::ShellView", [] { return new Views::ShellView(); });
    ViewLocator::RegisterView("Nirk::ZStdTool::Views::SettingsView",
                              [] { return Views::ShellView::CreateSettingsView(); });
}

void App::OnFrameworkInitializationCompleted() {
    _shellView = std::make_unique<Views::ShellView>();
    auto* shell = ViewModels::ShellViewModel::Shared();
    // A run started by "Restart now" opens as the last one was left.
    const char* restored = ViewModels::ShellViewModel::RestartStateVariable;
    shell->RestoreWindowState(qgetenv(restored));
    qunsetenv(restored);
    _shellView->SetDataContext(shell);
    MainWindow = _shellView->Window();
    SetVisualRoot(_shellView->Window());

    if (ConfigFailure) {
        // Shown over the window once it is up; the user can set the path then.
        QTimer::singleShot(0, MainWindow, [failure = ConfigFailure] {
            Toolkit::StartDetached(ViewModels::ShellViewModel::ShowError(failure));
        });
    }
}

QQuickWindow* App::VisualRoot() { return Toolkit::TopLevel::MainWindow(); }

void App::SetVisualRoot(QQuickWindow* window) { Toolkit::TopLevel::SetMainWindow(window); }

QString App::StyleName() {
    // Probed before anything is loaded: selecting a style Qt lacks fails the load.
    const QDir imports(QLibraryInfo::path(QLibraryInfo::QmlImportsPath));
    return QFileInfo::exists(imports.filePath("QtQuick/Controls/FluentWinUI3/qmldir")) ? "FluentWinUI3" : "Universal";
}

} // namespace Nirk::ZStdTool::Desktop
