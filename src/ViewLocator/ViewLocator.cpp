/*
 * Turns a view model into its view by rewriting the type's name and looking the result up in a
 * process-wide table of factories. Views must be registered before Build is asked for them; a name
 * without a factory yields a text item that shows it.
 */
#include "ViewLocator/ViewLocator.hpp"

#include "Desktop/Toolkit/ObservableObject.hpp"
#include "Desktop/Toolkit/TopLevel.hpp"

#include <QHash>
#include <QQmlComponent>

namespace Nirk::ZStdTool {

namespace {
QHash<QString, ViewLocator::Factory>& RegisteredViews() {
    static QHash<QString, ViewLocator::Factory> views;
    return views;
}

QString TypeName(const QVariant& value) {
    // Gives the object's run-time class, not the pointer type held in the variant.
    if (QObject* object = value.value<QObject*>()) return object->metaObject()->className();
    return value.typeName();
}
} // namespace

void ViewLocator::RegisterView(const QString& name, Factory factory) {
    // Registering a name again replaces its earlier factory.
    RegisteredViews().insert(name, std::move(factory));
}

bool ViewLocator::Match(const QVariant& data) const {
    return qobject_cast<Toolkit::ObservableObject*>(data.value<QObject*>()) != nullptr;
}

QObject* ViewLocator::Build(const QVariant& param) const {
    // Replaces every occurrence, namespaces included: A::ViewModels::MainViewModel is looked up as
    // A::Views::MainView.
    const QString name = TypeName(param).replace("ViewModel", "View");
    if (const auto found = RegisteredViews().constFind(name); found != RegisteredViews().constEnd()) return (*found)();
    QQmlComponent component(&Toolkit::TopLevel::Engine());
    component.setData("import QtQuick\nText {}", QUrl("qrc:/Nirk/ViewLocator/NotFound.qml"));
    // Passed as a property and not pasted into the QML source, so the name needs no quoting.
    QObject* text = component.createWithInitialProperties({{"text", "Not Found: " + name}});
    return text;
}

} // namespace Nirk::ZStdTool
