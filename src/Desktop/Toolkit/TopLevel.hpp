#pragma once

#include "Desktop/Toolkit/DataTemplate.hpp"
#include "Desktop/Toolkit/StorageProvider.hpp"
#include "Desktop/Toolkit/ThemeColors.hpp"

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>
#include <vector>

namespace Nirk::ZStdTool::Toolkit {

// What the desktop face shows things through: the QML engine, the main window
// and the pickers owned by it. Everything here lives on the UI thread.
class TopLevel {
public:
    TopLevel() = delete;

    // Made on first use and never destroyed: windows and dialogs made by it
    // live until the program ends.
    static QQmlEngine& Engine();
    // The theme colours the views name, following the application palette.
    static ThemeColors& Theme();

    // The main window; empty until start-up has created it, and again once it is gone.
    static QQuickWindow* MainWindow();
    static void SetMainWindow(QQuickWindow* window);

    // The pickers of the main window. Throws when there is no main window.
    static IStorageProvider& StorageProvider();
    // Replaces the pickers, for tests; null restores the window's own.
    static void SetStorageProvider(std::shared_ptr<IStorageProvider> provider);

    // How data objects shown as dialog content become controls, first match wins.
    static std::vector<std::unique_ptr<IDataTemplate>>& DataTemplates();
    // The control for `data` from the first template that matches; null when none does.
    static QObject* BuildContent(const QVariant& data);
};

} // namespace Nirk::ZStdTool::Toolkit
