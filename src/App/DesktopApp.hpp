#pragma once

#include "App/App.hpp"
#include "Desktop/Toolkit/StorageProvider.hpp"

#include <QQuickWindow>

#include <memory>

namespace Nirk::ZStdTool::Desktop {

// The desktop application object: the settings record of the core App plus
// the main window, which owns every picker and dialog.
class App : public ZStdTool::App {
public:
    // The main window; empty until start-up has created it, and again once it is gone.
    static QQuickWindow* VisualRoot();
    static void SetVisualRoot(QQuickWindow* window);

    // The pickers of the main window. Throws when there is no main window.
    static Toolkit::IStorageProvider& StorageProvider();
    // Replaces the pickers, for tests; null restores the window's own.
    static void SetStorageProvider(std::shared_ptr<Toolkit::IStorageProvider> provider);
};

} // namespace Nirk::ZStdTool::Desktop
