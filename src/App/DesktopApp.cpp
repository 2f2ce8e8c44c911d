#include "App/DesktopApp.hpp"

#include "Desktop/Toolkit/QuickStorageProvider.hpp"
#include "Helpers/Error/Error.hpp"

#include <QPointer>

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

} // namespace Nirk::ZStdTool::Desktop
