import QtQuick
import QtQuick.Controls

// A push button that Return and Enter press as well as Space, when it has focus.
Button {
    id: button
    Keys.onReturnPressed: if (button.enabled) button.clicked()
    Keys.onEnterPressed: if (button.enabled) button.clicked()
}
