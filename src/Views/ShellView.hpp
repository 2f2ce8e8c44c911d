#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Nirk::ZStdTool::Views {

// The main window. Its element tree lives in ShellView.qml; this class
// builds it, keeps the two path boxes, and puts dropped paths into them.
class ShellView : public QObject {
    Q_OBJECT
    // ShellView is the window's QML type; this is the code behind it.
    QML_NAMED_ELEMENT(ShellViewCode)
    QML_UNCREATABLE("Made with its window")

public:
    ShellView();
    ~ShellView() override;

    QQuickWindow* Window() const { return _window; }
    // The object every control binds to, by member name.
    void SetDataContext(QObject* dataContext);

    // The first dropped item's local path replaces the box's text; a drop
    // without file items empties it. Several files on the file box are
    // refused with a notice; a file on the folder box gives its folder.
    Q_INVOKABLE void DragDropEvent(QQuickItem* sender, const QVariant& urls);

    // The settings dialog's content, for the view lookup; it binds to the
    // `dataContext` it is given.
    static QQuickItem* CreateSettingsView();

    QPointer<QQuickItem> FileNameEntry;
    QPointer<QQuickItem> FolderNameEntry;

private:
    void InitializeComponent();
    QPointer<QQuickWindow> _window;
};

} // namespace Nirk::ZStdTool::Views
