#pragma once

#include <QObject>
#include <QPointer>

namespace Nirk::ZStdTool::Toolkit {

// Turns a signal of a QML object (which has no C++ member to await) into a
// typed one. It also fires when the watched object is destroyed, so an
// awaiting coroutine always resumes.
class SignalWaiter : public QObject {
    Q_OBJECT

public:
    // `signal` is a normalised signature such as "finished(int)"; one int argument at most.
    SignalWaiter(QObject* watched, const char* signal, int valueOnDestroy);

signals:
    void done(int value);

private slots:
    void Finish(int value);
    void FinishEmpty();

private:
    bool _fired = false;
};

} // namespace Nirk::ZStdTool::Toolkit
