#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQuickItem>
#include <QString>

namespace Nirk::ZStdTool::Toolkit {

enum class ContentDialogResult { None = 0, Primary = 1, Secondary = 2 };

// A modal dialog drawn inside the main window; the caller awaits the button
// that closed it without blocking the UI thread.
class ContentDialog {
public:
    QString Title;
    QString Content; // shown as plain text when there is no control
    // Content as a read-only, selectable box at most 250 high that scrolls.
    bool ContentReadOnlyBox = false;
    QPointer<QQuickItem> ContentControl; // taken over by the dialog
    // A data object shown through the first data template that matches; the
    // control built for it gets it as its `dataContext`. The caller keeps it.
    QPointer<QObject> ContentModel;
    QString PrimaryButtonText;
    QString SecondaryButtonText; // empty: no secondary button
    bool PrimaryIsDefault = false;
    // Return presses the primary button even when it is not the default one.
    bool ReturnPressesPrimary = false;

    // Throws when there is no main window to show it in. Closing the window
    // while the dialog is open ends the wait with None.
    QCoro::Task<ContentDialogResult> ShowAsync();
};

} // namespace Nirk::ZStdTool::Toolkit
