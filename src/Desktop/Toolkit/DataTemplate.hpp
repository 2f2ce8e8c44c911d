#pragma once

#include <QObject>
#include <QVariant>

namespace Nirk::ZStdTool::Toolkit {

// Turns a data object shown as content into the control that shows it.
class IDataTemplate {
public:
    virtual ~IDataTemplate() = default;
    virtual bool Match(const QVariant& data) const = 0;
    // A new control, owned by the caller.
    virtual QObject* Build(const QVariant& param) const = 0;
};

} // namespace Nirk::ZStdTool::Toolkit
