import QtQuick
import QtQuick.Controls

// The full text of a failure: read-only and selectable, at most 250 pixels
// high, scrolling inside when longer.
ScrollView {
    id: root
    property alias text: details.text

    implicitHeight: Math.min(250, details.implicitHeight)
    clip: true

    TextArea {
        id: details
        objectName: "ErrorText"
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        font.family: "monospace"
    }
}
