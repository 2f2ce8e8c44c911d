/*
 * Holds the process-wide objects of the user interface in function-local statics, each made on
 * first use. Start-up sets the main window, which also creates its pickers; dialogs and commands
 * then fetch both from here. Replacement pickers take precedence over the window's own.
 */
#include "Desktop/Toolkit/TopLevel.hpp"

#include "Desktop/Toolkit/WidgetStorageProvider.hpp"
#include "Helpers/Error/Error.hpp"

#include <QPointer>

namespace Nirk::ZStdTool::Toolkit {

namespace {
struct State {
    QPointer<QQuickWindow> mainWindow;
    std::shared_ptr<IStorageProvider> override;
    std::unique_ptr<WidgetStorageProvider> windowProvider;
};

State& Current() {
    static State state;
    return state;
}
} // namespace

QQmlEngine& TopLevel::Engine() {
    static auto* const engine = [] {
        auto* made = new QQmlEngine();
        // Where the program's own QML modules are, inside its resources.
        made->addImportPath("qrc:/qt/qml");
        return made;
    }();
    return *engine;
}

ThemeColors& TopLevel::Theme() {
    // ThemeColors hooks into the application object as it is constructed, so the first call must
    // come after that object exists to follow palette changes.
    static auto* const theme = new ThemeColors();
    return *theme;
}

QQuickWindow* TopLevel::MainWindow() { return Current().mainWindow; }

void TopLevel::SetMainWindow(QQuickWindow* window) {
    auto& state = Current();
    state.mainWindow = window;
    // The previous window's pickers are destroyed here, so a reference to them from
    // StorageProvider must not be kept across this call.
    state.windowProvider = window ? std::make_unique<WidgetStorageProvider>(window) : nullptr;
}

IStorageProvider& TopLevel::StorageProvider() {
    auto& state = Current();
    if (state.override) return *state.override;
    // The window pointer clears itself when the window is destroyed, while its provider stays, so
    // both are checked.
    if (!state.mainWindow || !state.windowProvider) throw Error("The main window is not open; no picker can be shown");
    return *state.windowProvider;
}

void TopLevel::SetStorageProvider(std::shared_ptr<IStorageProvider> provider) {
    Current().override = std::move(provider);
}

std::vector<std::unique_ptr<IDataTemplate>>& TopLevel::DataTemplates() {
    static std::vector<std::unique_ptr<IDataTemplate>> templates;
    return templates;
}

QObject* TopLevel::BuildContent(const QVariant& data) {
    for (const auto& entry : DataTemplates())
        if (entry->Match(data)) return entry->Build(data);
    return nullptr;
}

} // namespace Nirk::ZStdTool::Toolkit
