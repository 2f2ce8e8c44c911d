#pragma once

#include "Desktop/Toolkit/DataTemplate.hpp"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace Nirk::ZStdTool {

// The rule for showing a view model as content: its view is the type whose
// name is the view model's with every "ViewModel" made "View".
class ViewLocator : public Toolkit::IDataTemplate {
public:
    using Factory = std::function<QObject*()>;

    // True exactly for observable objects.
    bool Match(const QVariant& data) const override;
    // A new instance of the view, or a text block "Not Found: " + the name looked for.
    QObject* Build(const QVariant& param) const override;

    // The program's own view types, by fully qualified name.
    static void RegisterView(const QString& name, Factory factory);
};

} // namespace Nirk::ZStdTool
