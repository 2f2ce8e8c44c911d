import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A button of the busy overlay, drawn for its black ground in either theme:
// light text on dark grey, and a white ring while it has the keyboard. It
// takes the keyboard only from Tab, and Space and Return press it only then.
ActionButton {
    id: button

    focusPolicy: Qt.TabFocus

    contentItem: IconLabel {
        text: button.text
        font: button.font
        color: "white"
    }

    background: Rectangle {
        implicitWidth: 96
        implicitHeight: 32
        color: button.down ? "#5c5c5c" : button.hovered ? "#4a4a4a" : "#3a3a3a"
        border.width: 2
        border.color: button.visualFocus ? "white" : "#3a3a3a"
        Rectangle {
            // The inner line makes the ring read as a ring, not as a wider button.
            anchors.fill: parent
            anchors.margins: 3
            color: "transparent"
            visible: button.visualFocus
            border.width: 1
            border.color: "#3a3a3a"
        }
    }

    Keys.onPressed: (event) => {
        const press = event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (press && !button.visualFocus) event.accepted = true
    }
}
