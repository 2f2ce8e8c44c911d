/*
 * Builds the main window from QML and moves dropped paths into its two path boxes. The constructor
 * creates the window, hands itself over as `view` so that the QML can reach this object, and keeps
 * pointers to the two boxes; a drop is then judged by comparing its sender with those pointers. A
 * path written to a box goes on through the QML bindings to the object given to SetDataContext.
 */
#include "Views/ShellView.hpp"

#include "Desktop/Toolkit/Commands.hpp"
#include "Desktop/Toolkit/StorageProvider.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "Helpers/Error/Error.hpp"
#include "ViewModels/ShellViewModel.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QQmlComponent>
#include <QUrl>

namespace Nirk::ZStdTool::Views {

ShellView::ShellView() { InitializeComponent(); }

// The window is created without a parent, so it is deleted here. The QPointer is null if the
// window is already gone, and deleting null does nothing.
ShellView::~ShellView() { delete _window.data(); }

void ShellView::InitializeComponent() {
    QQmlComponent component(&Toolkit::TopLevel::Engine(), QUrl("qrc:/qt/qml/Nirk/ZStdTool/Views/ShellView.qml"));
    QObject* root = component.createWithInitialProperties(
        {{"view", QVariant::fromValue(static_cast<QObject*>(this))},
         {"theme", QVariant::fromValue(static_cast<QObject*>(&Toolkit::TopLevel::Theme()))}});
    _window = qobject_cast<QQuickWindow*>(root);
    // A failed load gives a null root and a root of another type gives a null cast; both end here.
    if (!_window) {
        delete root;
        throw Error("Could not build the main window: " + component.errorString().toStdString());
    }
    _window->setIcon(QIcon(":/Nirk/Assets/icon.ico"));
    // The strings are matched against objectName in the QML and must stay equal to the names
    // there; a box that is not found leaves its pointer null.
    FileNameEntry = _window->findChild<QQuickItem*>("FileNameEntry");
    FolderNameEntry = _window->findChild<QQuickItem*>("FolderNameEntry");
}

// The new item has no parent, so whoever calls this takes charge of it.
QQuickItem* ShellView::CreateSettingsView() {
    QQmlComponent component(&Toolkit::TopLevel::Engine(), QUrl("qrc:/qt/qml/Nirk/ZStdTool/Views/SettingsView.qml"));
    QObject* created = component.create();
    auto* item = qobject_cast<QQuickItem*>(created);
    if (!item) {
        delete created;
        throw Error("Could not build the settings view: " + component.errorString().toStdString());
    }
    return item;
}

void ShellView::SetDataContext(QObject* dataContext) {
    _window->setProperty("dataContext", QVariant::fromValue(dataContext));
}

void ShellView::DragDropEvent(QQuickItem* sender, const QVariant& urls) {
    const QList<QUrl> items = urls.value<QList<QUrl>>();
    if (sender == FileNameEntry && items.size() > 1) {
        // The box takes one file: it keeps its text, and the user learns why.
        const QString notice = QString("%1 files were dropped; the file box takes one. Drop a single file there, or "
                                       "their folder on the folder box.")
                                   .arg(items.size());
        Toolkit::StartDetached(ViewModels::ShellViewModel::ShowNotice(notice));
        return;
    }
    QString path;
    if (!items.isEmpty()) path = Toolkit::LocalPath(items.front());
    // A file dropped on the folder box stands for the folder that holds it.
    if (sender == FolderNameEntry && QFileInfo(path).isFile())
        path = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // Through the box's two-way binding this revalidates the commands.
    sender->setProperty("text", path);
}

} // namespace Nirk::ZStdTool::Views
