#include "Desktop/Toolkit/ContentDialog.hpp"

#include "App/DesktopApp.hpp"
#include "Desktop/Toolkit/SignalWaiter.hpp"
#include "Helpers/Error/Error.hpp"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace Nirk::ZStdTool::Toolkit {

QCoro::Task<ContentDialogResult> ContentDialog::ShowAsync() {
    QPointer<QQuickWindow> window = Desktop::App::VisualRoot();
    if (!window) throw Error("The main window is not open; the dialog \"" + Title.toStdString() + "\" cannot be shown");
    QQmlEngine* engine = qmlEngine(window);
    if (!engine) throw Error("The main window has no QML engine to show a dialog with");

    QQmlComponent component(engine, QUrl("qrc:/Nirk/Desktop/Toolkit/ContentDialog.qml"));
    QVariantMap properties{{"title", Title},
                           {"contentText", Content},
                           {"primaryButtonText", PrimaryButtonText},
                           {"secondaryButtonText", SecondaryButtonText},
                           {"primaryIsDefault", PrimaryIsDefault}};
    if (ContentControl) properties["contentControl"] = QVariant::fromValue(ContentControl.data());
    QPointer<QObject> dialog = component.createWithInitialProperties(properties);
    if (!dialog) throw Error("Could not create the dialog: " + component.errorString().toStdString());
    dialog->setParent(window->contentItem());
    dialog->setProperty("parent", QVariant::fromValue(window->contentItem()));
    if (ContentControl) ContentControl->setParent(dialog);

    SignalWaiter waiter(dialog, "finished(int)", 0);
    auto closed = qCoro(&waiter, &SignalWaiter::done);
    QMetaObject::invokeMethod(dialog, "open");
    const int result = co_await closed;
    if (dialog) dialog->deleteLater();
    co_return static_cast<ContentDialogResult>(result);
}

} // namespace Nirk::ZStdTool::Toolkit
