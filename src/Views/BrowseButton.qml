import QtQuick
import QtQuick.Controls

// The Browse button beside a path box: square on the left, rounded on the right.
Button {
    id: button
    text: "Browse"
    background: CornerBox {
        implicitWidth: 80
        implicitHeight: 32
        leftRadius: 0
        rightRadius: 3
        fillColor: button.down ? button.palette.mid : button.palette.button
        strokeColor: button.visualFocus ? button.palette.highlight : "transparent"
        strokeWidth: 2
    }
}
