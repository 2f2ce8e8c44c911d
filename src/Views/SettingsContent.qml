import QtQuick
import QtQuick.Controls

// Content of the settings dialog: a scroll viewer at most 250 high holding a
// stack panel (right margin 15, spacing 10) with the game path box.
ScrollView {
    id: root
    property alias gamePath: box.text

    implicitHeight: Math.min(250, stack.implicitHeight)
    clip: true

    Column {
        id: stack
        width: root.availableWidth
        rightPadding: 15
        spacing: 10

        FloatingTextBox {
            id: box
            objectName: "GamePathBox"
            width: stack.width - stack.rightPadding
            watermark: "Game Path"
            focus: true
        }
    }
}
