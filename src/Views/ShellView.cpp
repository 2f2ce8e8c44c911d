#include "Views/ShellView.hpp"

#include "App/DesktopApp.hpp"
#include "Desktop/Toolkit/StorageProvider.hpp"
#include "Helpers/Error/Error.hpp"

#include <QIcon>
#include <QQmlComponent>
#include <QUrl>

namespace Nirk::ZStdTool::Views {

ShellView::ShellView() { InitializeComponent(); }

ShellView::~ShellView() { delete _window.data(); }

void ShellView::InitializeComponent() {
    QQmlComponent component(&Desktop::App::Engine(), QUrl("qrc:/Nirk/Views/ShellView.qml"));
    QObject* root = component.createWithInitialProperties(
        {{"view", QVariant::fromValue(static_cast<QObject*>(this))},
         {"theme", QVariant::fromValue(static_cast<QObject*>(&Desktop::App::Theme()))}});
    _window = qobject_cast<QQuickWindow*>(root);
    if (!_window) {
        delete root;
        throw Error("Could not build the main window: " + component.errorString().toStdString());
    }
    _window->setIcon(QIcon(":/Nirk/Assets/icon.ico"));
    FileNameEntry = _window->findChild<QQuickItem*>("FileNameEntry");
    FolderNameEntry = _window->findChild<QQuickItem*>("FolderNameEntry");
}

void ShellView::SetDataContext(QObject* dataContext) {
    _window->setProperty("dataContext", QVariant::fromValue(dataContext));
}

void ShellView::DragDropEvent(QQuickItem* sender, const QVariant& urls) {
    const QList<QUrl> items = urls.value<QList<QUrl>>();
    QString path;
    if (!items.isEmpty()) path = Toolkit::LocalPath(items.front());
    // Through the box's two-way binding this revalidates the commands.
    sender->setProperty("text", path);
}

} // namespace Nirk::ZStdTool::Views
