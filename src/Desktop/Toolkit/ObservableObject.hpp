#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <type_traits>

namespace Nirk::ZStdTool::Toolkit {

// Base of the view models. A property setter stores its value through
// RaiseAndSetIfChanged, which emits the property's own NOTIFY signal (the
// notification that names it) only when the value really differs.
class ObservableObject : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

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
    }
};

} // namespace Nirk::ZStdTool::Toolkit
