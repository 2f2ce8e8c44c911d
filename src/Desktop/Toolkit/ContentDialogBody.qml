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
        implicitHeight: Math.min(250, details.implicitHeight)
        ScrollBar.vertical.policy: details.implicitHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        TextArea {
            id: details
            objectName: "ContentBoxText"
            focus: body.contentReadOnly
            text: body.contentReadOnly ? body.contentText : ""
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.Wrap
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
