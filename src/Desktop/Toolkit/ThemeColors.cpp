/*
 * Answers colour lookups from a table of light and dark values. The constructor and later palette
 * changes of the application both lead to Update, which sets the flag that lookups read and
 * signals only when it flips.
 */
#include "Desktop/Toolkit/ThemeColors.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace Nirk::ZStdTool::Toolkit {

namespace {
struct Entry {
    const char* key;
    QRgb light;
    QRgb dark;
};
// Fluent design colours, ARGB, for the light and the dark theme.
constexpr Entry Colors[] = {
    {"ControlStrokeColorOnAccentDefault", 0x14FFFFFF, 0x14FFFFFF},
};
} // namespace

ThemeColors::ThemeColors(QObject* parent) : QObject(parent) {
    Update();
    if (qApp) qApp->installEventFilter(this);
}

QColor ThemeColors::color(const QString& key) const {
    // fromRgba keeps the alpha byte; building a QColor straight from a QRgb would make it opaque.
    for (const auto& entry : Colors)
        if (key == QLatin1String(entry.key)) return QColor::fromRgba(_dark ? entry.dark : entry.light);
    return Qt::transparent;
}

bool ThemeColors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) Update();
    return QObject::eventFilter(watched, event);
}

void ThemeColors::Update() {
    // Lightness runs from 0 to 255: a window colour of 127 counts as dark, 128 as light.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    if (dark == _dark) return;
    _dark = dark;
    emit themeChanged();
}

} // namespace Nirk::ZStdTool::Toolkit
