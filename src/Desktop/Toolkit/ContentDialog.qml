import QtQuick
import QtQuick.Controls

// An in-window modal dialog: title, a text or a control as content, a primary
// and an optional secondary button. `finished` reports 1 for the primary
// button, 2 for the secondary, 0 for any other way of closing.
Dialog {
    id: dialog

    property string contentText
    // The text in a read-only, selectable box at most 250 high, with a scroll bar.
    property bool contentReadOnly: false
    property Item contentControl: null
    property string primaryButtonText
    property string secondaryButtonText
    property bool primaryIsDefault: false
    property bool returnPressesPrimary: false
    property int outcome: 0

    signal finished(int result)

    modal: true
    closePolicy: Popup.CloseOnEscape
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 40, 520) : 400
    // Never taller than the window: the content scrolls instead.
    height: parent ? Math.min(implicitHeight, parent.height - 20) : implicitHeight

    // The content's width follows the dialog's own, never the content item's
    // geometry, which the dialog sets from the content's height.
    readonly property real contentWidthHint: width - leftPadding - rightPadding

    function press(result) {
        outcome = result
        close()
    }

    contentItem: FocusScope {
        id: body
        focus: true
        implicitWidth: 400
        implicitHeight: dialog.contentControl ? holder.implicitHeight
                      : dialog.contentReadOnly ? box.implicitHeight : text.implicitHeight

        Keys.onReturnPressed: if (dialog.returnPressesPrimary) dialog.press(1)
        Keys.onEnterPressed: if (dialog.returnPressesPrimary) dialog.press(1)

        Label {
            id: text
            objectName: "ContentText"
            visible: dialog.contentControl === null && !dialog.contentReadOnly
            width: dialog.contentWidthHint
            text: dialog.contentText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        ScrollView {
            id: box
            objectName: "ContentBox"
            visible: dialog.contentControl === null && dialog.contentReadOnly
            width: dialog.contentWidthHint
            height: Math.min(implicitHeight, body.height)
            implicitHeight: Math.min(250, details.implicitHeight)
            ScrollBar.vertical.policy: details.implicitHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            TextArea {
                id: details
                objectName: "ContentBoxText"
                focus: dialog.contentReadOnly
                text: dialog.contentReadOnly ? dialog.contentText : ""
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
            id: holder
            width: dialog.contentWidthHint
            implicitHeight: dialog.contentControl ? dialog.contentControl.implicitHeight : 0
        }
    }

    onContentControlChanged: if (contentControl) {
        contentControl.parent = holder
        contentControl.width = Qt.binding(() => holder.width)
        contentControl.focus = true
    }

    footer: DialogButtonBox {
        Button {
            objectName: "PrimaryButton"
            text: dialog.primaryButtonText
            highlighted: dialog.primaryIsDefault
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.press(1)
            Keys.onReturnPressed: dialog.press(1)
            Keys.onEnterPressed: dialog.press(1)
        }
        Button {
            objectName: "SecondaryButton"
            visible: dialog.secondaryButtonText.length > 0
            text: dialog.secondaryButtonText
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.press(2)
            Keys.onReturnPressed: dialog.press(2)
            Keys.onEnterPressed: dialog.press(2)
        }
    }

    // The text box takes the keyboard, so that it can be scrolled, selected and copied at once.
    onOpened: if (contentReadOnly && contentControl === null) details.forceActiveFocus()
    onClosed: finished(outcome)
}
