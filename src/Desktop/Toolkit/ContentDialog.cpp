/*
 * Builds a QML dialog from the object's fields, opens it over the main window and suspends the
 * caller until it reports a button. TopLevel supplies the window and the view for a data object,
 * and SignalWaiter turns the dialog's signal into something to await. The fields are read before
 * the wait; after it only locals are used.
 */
#include "Desktop/Toolkit/ContentDialog.hpp"

#include "Desktop/Toolkit/SignalWaiter.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"
#include "Helpers/Error/Error.hpp"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace Nirk::ZStdTool::Toolkit {

QCoro::Task<ContentDialogResult> ContentDialog::ShowAsync() {
    QPointer<QQuickWindow> window = TopLevel::MainWindow();
    if (!window) throw Error("The main window is not open; the dialog \"" + Title.toStdString() + "\" cannot be shown");
    QQmlEngine* engine = qmlEngine(window);
    if (!engine) throw Error("The main window has no QML engine to show a dialog with");

    QPointer<QQuickItem> control = ContentControl;
    // A model wins over ContentControl. What the template built is ours until the dialog adopts
    // it, so a result that is no QQuickItem is deleted before the throw.
    if (ContentModel) {
        QObject* built = TopLevel::BuildContent(QVariant::fromValue(ContentModel.data()));
        control = qobject_cast<QQuickItem*>(built);
        if (!control) {
            delete built;
            throw Error(std::string("No view shows the dialog content ") + ContentModel->metaObject()->className());
        }
        control->setProperty("dataContext", QVariant::fromValue(ContentModel.data()));
    }

    QQmlComponent component(engine, QUrl("qrc:/qt/qml/Nirk/ZStdTool/Toolkit/ContentDialog.qml"));
    QVariantMap properties{{"title", Title},
                           {"contentText", Content},
                           {"contentReadOnly", ContentReadOnlyBox},
                           {"primaryButtonText", PrimaryButtonText},
                           {"secondaryButtonText", SecondaryButtonText},
                           {"primaryIsDefault", PrimaryIsDefault},
                           {"returnPressesPrimary", PrimaryIsDefault || ReturnPressesPrimary}};
    if (control) properties["contentControl"] = QVariant::fromValue(control.data());
    QPointer<QObject> dialog = component.createWithInitialProperties(properties);
    if (!dialog) throw Error("Could not create the dialog: " + component.errorString().toStdString());
    // The QObject parent ties the dialog's lifetime to the window; the QML property of the same
    // name decides where it is drawn.
    dialog->setParent(window->contentItem());
    dialog->setProperty("parent", QVariant::fromValue(window->contentItem()));
    if (control) control->setParent(dialog);

    // Destruction counts as 0, which is None; finished(1) becomes Primary.
    SignalWaiter waiter(dialog, "finished(int)", 0);
    auto closed = qCoro(&waiter, &SignalWaiter::done);
    QMetaObject::invokeMethod(dialog, "open");
    const int result = co_await closed;
    if (dialog) dialog->deleteLater();
    co_return static_cast<ContentDialogResult>(result);
}

} // namespace Nirk::ZStdTool::Toolkit
