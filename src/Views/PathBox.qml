import QtQuick
import QtQuick.Controls

// A path text box, drawn by the style, and the only kind of element that
// takes dropped files.
TextField {
    id: box
    property bool dropsEnabled: true
    signal filesDropped(var urls)

    selectByMouse: true

    DropArea {
        objectName: box.objectName + "Drop"
        anchors.fill: parent
        enabled: box.dropsEnabled
        onDropped: (drop) => box.filesDropped(drop.hasUrls ? drop.urls : [])
    }
}
