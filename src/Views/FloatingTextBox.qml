import QtQuick
import QtQuick.Controls

// A text box whose watermark floats up as a small label once it holds text.
TextField {
    id: box
    property string watermark

    placeholderText: text.length > 0 ? "" : watermark
    topPadding: text.length > 0 ? 20 : 6

    Label {
        objectName: "FloatingWatermark"
        visible: box.text.length > 0
        text: box.watermark
        x: box.leftPadding
        y: 3
        font.pixelSize: 11
        opacity: 0.7
    }
}
