#include "App/DesktopApp.hpp"

#include "Desktop/Toolkit/Commands.hpp"
#include "Desktop/Toolkit/QuickStorageProvider.hpp"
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

namespace Nirk::ZStdTool::Desktop {

namespace {
struct DesktopState {
    QPointer<QQuickWindow> visualRoot;
    std::shared_ptr<Toolkit::IStorageProvider> override;
    std::unique_ptr<Toolkit::QuickStorageProvider> windowProvider;
};

DesktopState& State() {
    static DesktopState state;
    return state;
}
} // namespace

App::App() = default;
App::~App() = default;

void App::Initialize() {
    // The first use of the application's class-level state loads the settings.
    ConfigFailure = LoadConfigOrDefaults();

    DataTemplates.push_back(std::make_unique<ViewLocator>());
    ViewLocator::RegisterView("Nirk::ZStdTool::Views::ShellView", [] { return new Views::ShellView(); });

    QQuickStyle::setStyle(StyleName());
    Theme();
}

void App::OnFrameworkInitializationCompleted() {
    _shellView = std::make_unique<Views::ShellView>();
    _shellView->SetDataContext(ViewModels::ShellViewModel::Shared());
    MainWindow = _shellView->Window();
    SetVisualRoot(_shellView->Window());

    if (ConfigFailure) {
        // Shown over the window once it is up; the user can set the path then.
        QTimer::singleShot(0, MainWindow, [failure = ConfigFailure] {
            Toolkit::StartDetached(ViewModels::ShellViewModel::ShowError(failure));
        });
    }
}

QQuickWindow* App::VisualRoot() { return State().visualRoot; }

void App::SetVisualRoot(QQuickWindow* window) {
    auto& state = State();
    state.visualRoot = window;
    state.windowProvider = window ? std::make_unique<Toolkit::QuickStorageProvider>(window) : nullptr;
}

Toolkit::IStorageProvider& App::StorageProvider() {
    auto& state = State();
    if (state.override) return *state.override;
    if (!state.visualRoot || !state.windowProvider) throw Error("The main window is not open; no picker can be shown");
    return *state.windowProvider;
}

void App::SetStorageProvider(std::shared_ptr<Toolkit::IStorageProvider> provider) {
    State().override = std::move(provider);
}

QQmlEngine& App::Engine() {
    // Never destroyed: windows and dialogs made by it live until the program ends.
    static auto* const engine = new QQmlEngine();
    return *engine;
}

Toolkit::ThemeColors& App::Theme() {
    static auto* const theme = new Toolkit::ThemeColors();
    return *theme;
}

QString App::StyleName() {
    // Probed before anything is loaded: selecting a style Qt lacks fails the load.
    const QDir imports(QLibraryInfo::path(QLibraryInfo::QmlImportsPath));
    return QFileInfo::exists(imports.filePath("QtQuick/Controls/FluentWinUI3/qmldir")) ? "FluentWinUI3" : "Universal";
}

} // namespace Nirk::ZStdTool::Desktop
