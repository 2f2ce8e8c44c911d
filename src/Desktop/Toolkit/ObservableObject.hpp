#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <type_traits>

namespace Nirk::ZStdTool::Toolkit {

// Base of the view models. A property setter stores its value through
// RaiseAndSetIfChanged, which emits the property's own NOTIFY signal and
// propertyChanged(name) only when the value really differs.
class ObservableObject : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

signals:
    void propertyChanged(const QByteArray& name);

protected:
    template <typename T, typename Owner>
    bool RaiseAndSetIfChanged(T& field, const T& value, void (Owner::*notify)()) {
        if (field == value) return false;
        field = value;
        Raise(notify);
        return true;
    }

    template <typename Owner>
    void Raise(void (Owner::*notify)()) {
        static_assert(std::is_base_of_v<ObservableObject, Owner>);
        (static_cast<Owner*>(this)->*notify)();
        emit propertyChanged(PropertyNameOf(QMetaMethod::fromSignal(notify)));
    }

private:
    QByteArray PropertyNameOf(const QMetaMethod& notify) const;
};

} // namespace Nirk::ZStdTool::Toolkit
