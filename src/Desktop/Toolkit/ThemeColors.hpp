#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Nirk::ZStdTool::Toolkit {

// Theme colours by key, for the few the views name. The lookup follows the
// application palette, so a switch between light and dark is seen at once.
class ThemeColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The toolkit makes the one set of theme colours")
    Q_PROPERTY(bool dark READ Dark NOTIFY themeChanged)

public:
    explicit ThemeColors(QObject* parent = nullptr);

    bool Dark() const { return _dark; }
    // Transparent for a key the theme does not define.
    Q_INVOKABLE QColor color(const QString& key) const;

signals:
    void themeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Update();
    bool _dark = false;
};

} // namespace Nirk::ZStdTool::Toolkit
