#include "Desktop/Toolkit/ObservableObject.hpp"

#include <QMetaProperty>

namespace Nirk::ZStdTool::Toolkit {

QByteArray ObservableObject::PropertyNameOf(const QMetaMethod& notify) const {
    const QMetaObject* type = metaObject();
    for (int i = 0; i < type->propertyCount(); ++i) {
        const QMetaProperty property = type->property(i);
        if (property.hasNotifySignal() && property.notifySignal() == notify) return property.name();
    }
    return {};
}

} // namespace Nirk::ZStdTool::Toolkit
