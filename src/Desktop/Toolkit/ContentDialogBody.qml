import QtQuick
import QtQuick.Controls

// The content of a ContentDialog: its text as a label or in a read-only box
// at most 250 high with a scroll bar, or a control placed in `holder`.
FocusScope {
    id: body

    property string contentText
    property bool contentReadOnly: false
    property bool hasControl: false
    property real contentWidth: 400
    readonly property Item holder: holderItem

    signal returnPressed()

    function focusText() {
        details.forceActiveFocus()
    }

    focus: true
    implicitWidth: 400
    implicitHeight: hasControl ? holderItem.implicitHeight : contentReadOnly ? box.implicitHeight : text.implicitHeight

    Keys.onReturnPressed: body.returnPressed()
    Keys.onEnterPressed: body.returnPressed()

    Label {
        id: text
        objectName: "ContentText"
        visible: !body.hasControl && !body.contentReadOnly
        width: body.contentWidth
        text: body.contentText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: box
        objectName: "ContentBox"
        visible: !body.hasControl && body.contentReadOnly
        width: body.contentWidth
        height: Math.min(implicitHeight, body.height)
        implicitHeight: Math.min(250, details.implicitHeight + topPadding + bottomPadding)
        ScrollBar.vertical.policy: details.implicitHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        // The frame is the box's, so that its scroll bar lies inside it.
        padding: 2
        background: Rectangle {
            color: "transparent"
            border.width: details.activeFocus ? 2 : 1
            border.color: Qt.rgba(details.color.r, details.color.g, details.color.b, details.activeFocus ? 0.6 : 0.35)
        }

        TextArea {
            id: details
            objectName: "ContentBoxText"
            background: null
            // Long lines wrap within the box, beside the scroll bar.
            width: box.availableWidth
            focus: body.contentReadOnly
            text: body.contentReadOnly ? body.contentText : ""
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            textFormat: TextEdit.PlainText
            // Return and Enter close the dialog rather than stop here.
            Keys.onReturnPressed: (event) => event.accepted = false
            Keys.onEnterPressed: (event) => event.accepted = false
        }
    }

    Item {
        id: holderItem
        width: body.contentWidth
        implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
    }
}
