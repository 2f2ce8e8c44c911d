import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nirk.ZStdTool.Toolkit
import Nirk.ZStdTool.ViewModels
import Nirk.ZStdTool.Views

// The main window. Every control binds by name to the data context (the
// shell view model); `view` receives the drops on the two path boxes.
ApplicationWindow {
    id: window

    property ShellViewModel dataContext: null
    property ShellViewCode view: null
    property ThemeColors theme: null
    readonly property bool busy: dataContext ? dataContext.IsLoading : false
    readonly property color lineColor: theme ? theme.color("ControlStrokeColorOnAccentDefault") : "transparent"

    title: "Nirk ZStd Tool"
    width: 580
    height: 350
    minimumWidth: 580
    minimumHeight: 350
    maximumWidth: 650
    maximumHeight: 450
    // Body text one pixel under the Fluent theme's 14: the folder row then fits
    // whole at the smallest width, also in wide fonts such as DejaVu Sans.
    font.pixelSize: 13

    // While a dialog is open over the window.
    readonly property bool dialogOpen: Overlay.overlay ? Overlay.overlay.children.length > 0 : false

    // The keyboard goes to the overlay while it is up, and back afterwards.
    // It lands on the overlay itself, never on Cancel: Cancel takes it from Tab alone.
    property Item focusBeforeBusy: null
    onBusyChanged: {
        if (busy) {
            focusBeforeBusy = activeFocusItem
            busyOverlay.focus = true
            busyKeys.forceActiveFocus()
        } else {
            busyKeys.focus = true
            busyOverlay.focus = false
            if (focusBeforeBusy) focusBeforeBusy.forceActiveFocus()
            focusBeforeBusy = null
        }
    }
    // A dialog closed over the overlay, or Cancel went: the keyboard goes back to the overlay.
    onActiveFocusItemChanged: keepKeysOnOverlay()
    onDialogOpenChanged: keepKeysOnOverlay()
    function keepKeysOnOverlay() {
        if (busy && !dialogOpen && !(activeFocusItem === busyKeys || activeFocusItem === cancelButton))
            busyKeys.forceActiveFocus()
    }

    // Closing asks first while a batch runs, and closes once it has stopped.
    onClosing: (close) => {
        if (dataContext && !dataContext.RequestClose()) close.accepted = false
    }
    onDataContextChanged: if (dataContext) dataContext.CloseRequested.connect(window.close)

    Item {
        objectName: "Root"
        anchors.fill: parent

        ColumnLayout {
            objectName: "MainLayout"
            anchors.fill: parent
            anchors.margins: 20
            spacing: 0
            // Beneath the overlay nothing takes focus, keys or clicks.
            enabled: !window.busy

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "Heading"
                    text: "Drenmoor zStd Tool"
                    font.pixelSize: 22
                    font.weight: 700
                }
                Rectangle {
                    objectName: "HeaderLine"
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    implicitHeight: 1
                    color: window.lineColor
                }
            }

            ColumnLayout {
                objectName: "Body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 10
                spacing: 15

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    PathBox {
                        id: fileNameEntry
                        objectName: "FileNameEntry"
                        Layout.fillWidth: true
                        Layout.rightMargin: 5
                        placeholderText: "File Path"
                        dropsEnabled: !window.busy
                        onTextChanged: if (window.dataContext && window.dataContext.FilePath !== text) window.dataContext.FilePath = text
                        onFilesDropped: (urls) => window.view.DragDropEvent(fileNameEntry, urls)
                        Binding on text { value: window.dataContext ? window.dataContext.FilePath : "" }
                    }
                    BrowseButton {
                        objectName: "FileBrowseButton"
                        text: "&Browse"
                        onClicked: window.dataContext.Browse("File")
                    }
                }

                // Button rows stack left to right and never widen the window.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 10
                    ActionButton {
                        objectName: "DecompressButton"
                        text: "&Decompress"
                        enabled: window.dataContext ? window.dataContext.CanDecompress : false
                        onClicked: window.dataContext.Decompress()
                    }
                    ActionButton {
                        objectName: "CompressButton"
                        text: "&Compress"
                        enabled: window.dataContext ? window.dataContext.CanCompress : false
                        onClicked: window.dataContext.Compress()
                    }
                    Item { Layout.fillWidth: true }
                }

                Rectangle {
                    objectName: "BodyLine"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: window.lineColor
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    PathBox {
                        id: folderNameEntry
                        objectName: "FolderNameEntry"
                        Layout.fillWidth: true
                        Layout.rightMargin: 5
                        placeholderText: "Folder Path"
                        dropsEnabled: !window.busy
                        onTextChanged: if (window.dataContext && window.dataContext.FolderPath !== text) window.dataContext.FolderPath = text
                        onFilesDropped: (urls) => window.view.DragDropEvent(folderNameEntry, urls)
                        Binding on text { value: window.dataContext ? window.dataContext.FolderPath : "" }
                    }
                    BrowseButton {
                        objectName: "FolderBrowseButton"
                        text: "Br&owse"
                        onClicked: window.dataContext.Browse("Folder")
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 10
                    ActionButton {
                        objectName: "DecompressFolderButton"
                        text: "D&ecompress Folder"
                        enabled: window.dataContext ? window.dataContext.CanDecompressFolder : false
                        onClicked: window.dataContext.DecompressFolder()
                    }
                    ActionButton {
                        objectName: "CompressFolderButton"
                        text: "Co&mpress Folder"
                        enabled: window.dataContext ? window.dataContext.CanCompressFolder : false
                        onClicked: window.dataContext.CompressFolder()
                    }
                    CheckBox {
                        id: recursive
                        Layout.fillWidth: true
                        objectName: "RecursiveCheckBox"
                        text: "De/Compress Folder Recursively"
                        onCheckedChanged: if (window.dataContext && window.dataContext.DecompressRecursive !== checked) window.dataContext.DecompressRecursive = checked
                        Binding on checked { value: window.dataContext ? window.dataContext.DecompressRecursive : true }
                        Keys.onReturnPressed: recursive.toggle()
                        Keys.onEnterPressed: recursive.toggle()
                    }
                }
            }

            RowLayout {
                ActionButton {
                    objectName: "SettingsButton"
                    text: "&Settings"
                    onClicked: window.dataContext.ShowSettingsCommand()
                }
            }
        }

        FocusScope {
            id: busyOverlay
            objectName: "BusyOverlay"
            anchors.fill: parent
            visible: window.busy

            // Opaque, so that nothing beneath competes with its text.
            Rectangle {
                objectName: "BusyOverlayBackground"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 1)
            }

            // It takes the pointer aimed at the controls beneath.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => wheel.accepted = true
            }

            // Keys stop here. Tab reaches the Cancel button, the one control
            // of the overlay; until then Space and Return press nothing.
            Item {
                id: busyKeys
                objectName: "BusyKeys"
                focus: true
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) && cancelButton.visible)
                        cancelButton.forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                }
            }

            ColumnLayout {
                objectName: "BusyContent"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 15
                spacing: 10
                // Nothing of it shows beside a dialog: the dialog tells the outcome.
                visible: !window.dialogOpen
                // Drawn over black whatever the theme: light text.
                Text {
                    objectName: "ProcessingText"
                    text: "Processing Files" + (window.dataContext ? window.dataContext.LoadingDots : "")
                    font.pixelSize: 16
                    font.weight: 700
                    color: "white"
                }
                Text {
                    objectName: "ProcessCountText"
                    text: window.dataContext ? window.dataContext.ProcessCount : ""
                    font.pixelSize: 14
                    color: "white"
                }
                ProgressBar {
                    id: bar
                    objectName: "BusyProgress"
                    Layout.fillWidth: true
                    indeterminate: window.busy
                    // A light track under the moving dots, seen over the dark overlay.
                    background: Rectangle {
                        implicitWidth: 200
                        implicitHeight: 6
                        y: (bar.height - height) / 2
                        height: 6
                        radius: 3
                        color: Qt.rgba(1, 1, 1, 0.35)
                    }
                }
                OverlayButton {
                    id: cancelButton
                    objectName: "CancelButton"
                    text: "Cance&l"
                    visible: window.dataContext ? window.dataContext.CanCancel : false
                    onClicked: window.dataContext.Cancel()
                    // Tab stays on Cancel; anything else stops here too.
                    Keys.onTabPressed: (event) => event.accepted = true
                    Keys.onBacktabPressed: (event) => event.accepted = true
                }
            }
        }
    }
}
