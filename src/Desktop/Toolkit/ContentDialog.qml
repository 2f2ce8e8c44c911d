import QtQuick
import QtQuick.Controls

// An in-window modal dialog: title, a text or a control as content, a primary
// and an optional secondary button. `finished` reports 1 for the primary
// button, 2 for the secondary, 0 for any other way of closing.
Dialog {
    id: dialog

    property string contentText
    property Item contentControl: null
    property string primaryButtonText
    property string secondaryButtonText
    property bool primaryIsDefault: false
    property int outcome: 0

    signal finished(int result)

    modal: true
    closePolicy: Popup.CloseOnEscape
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 40, 520) : 400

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
        implicitHeight: dialog.contentControl ? holder.implicitHeight : text.implicitHeight

        // Return presses the default button, as a default button does.
        Keys.onReturnPressed: if (dialog.primaryIsDefault) dialog.press(1)
        Keys.onEnterPressed: if (dialog.primaryIsDefault) dialog.press(1)

        Label {
            id: text
            objectName: "ContentText"
            visible: dialog.contentControl === null
            width: dialog.contentWidthHint
            text: dialog.contentText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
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
    }

    footer: DialogButtonBox {
        Button {
            objectName: "PrimaryButton"
            text: dialog.primaryButtonText
            highlighted: dialog.primaryIsDefault
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.press(1)
        }
        Button {
            objectName: "SecondaryButton"
            visible: dialog.secondaryButtonText.length > 0
            text: dialog.secondaryButtonText
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.press(2)
        }
    }

    onClosed: finished(outcome)
}
