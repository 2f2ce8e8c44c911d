#include "Desktop/Toolkit/SignalWaiter.hpp"

#include <QMetaMethod>

namespace Nirk::ZStdTool::Toolkit {

SignalWaiter::SignalWaiter(QObject* watched, const char* signal, int valueOnDestroy) {
    const QMetaObject* type = watched->metaObject();
    const QMetaMethod source = type->method(type->indexOfSignal(signal));
    const bool hasValue = source.parameterCount() == 1;
    const QMetaMethod target =
        metaObject()->method(metaObject()->indexOfSlot(hasValue ? "Finish(int)" : "FinishEmpty()"));
    // Queued: the waiting coroutine resumes once the watched object has
    // finished emitting (a popup opened from inside another's closing
    // corrupts Qt Quick's overlay).
    QObject::connect(watched, source, this, target, Qt::QueuedConnection);
    QObject::connect(watched, &QObject::destroyed, this, [this, valueOnDestroy] { Finish(valueOnDestroy); });
}

void SignalWaiter::Finish(int value) {
    if (_fired) return;
    _fired = true;
    emit done(value);
}

void SignalWaiter::FinishEmpty() { Finish(0); }

} // namespace Nirk::ZStdTool::Toolkit
