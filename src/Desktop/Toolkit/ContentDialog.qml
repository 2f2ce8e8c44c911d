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

    contentItem: ContentDialogBody {
        contentText: dialog.contentText
        contentReadOnly: dialog.contentReadOnly
        hasControl: dialog.contentControl !== null
        contentWidth: dialog.contentWidthHint
        onReturnPressed: if (dialog.returnPressesPrimary) dialog.press(1)
    }

    onContentControlChanged: if (contentControl) {
        const holder = (contentItem as ContentDialogBody).holder
        contentControl.parent = holder
        contentControl.width = Qt.binding(() => holder.width)
        contentControl.focus = true
    }

    footer: DialogButtonBox {
        Button {
            objectName: "PrimaryButton"
            text: dialog.primaryButtonText
            highlighted: dialog.primaryIsDefault
            onClicked: dialog.press(1)
            Keys.onReturnPressed: dialog.press(1)
            Keys.onEnterPressed: dialog.press(1)
        }
        Button {
            objectName: "SecondaryButton"
            visible: dialog.secondaryButtonText.length > 0
            text: dialog.secondaryButtonText
            onClicked: dialog.press(2)
            Keys.onReturnPressed: dialog.press(2)
            Keys.onEnterPressed: dialog.press(2)
        }
    }

    // The text box takes the keyboard, so that it can be scrolled, selected and copied at once.
    onOpened: if (contentReadOnly && contentControl === null) (contentItem as ContentDialogBody).focusText()
    onClosed: finished(outcome)
}
