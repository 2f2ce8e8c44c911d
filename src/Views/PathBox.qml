import QtQuick
import QtQuick.Controls

// A path text box: rounded on the left only, joined to its Browse button on
// the right, and the only kind of element that takes dropped files.
TextField {
    id: box
    property bool dropsEnabled: true
    signal filesDropped(var urls)

    selectByMouse: true
    background: CornerBox {
        implicitWidth: 200
        implicitHeight: 32
        leftRadius: 3
        rightRadius: 0
        fillColor: box.palette.base
        strokeColor: box.activeFocus ? box.palette.highlight : box.palette.mid
        strokeWidth: box.activeFocus ? 2 : 1
    }

    DropArea {
        objectName: box.objectName + "Drop"
        anchors.fill: parent
        enabled: box.dropsEnabled
        onDropped: (drop) => box.filesDropped(drop.hasUrls ? drop.urls : [])
    }
}
