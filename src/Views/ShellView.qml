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

    // The keyboard goes to the overlay while it is up, and back afterwards.
    property Item focusBeforeBusy: null
    onBusyChanged: {
        if (busy) {
            focusBeforeBusy = activeFocusItem
            overlay.forceActiveFocus()
        } else if (focusBeforeBusy) {
            focusBeforeBusy.forceActiveFocus()
            focusBeforeBusy = null
        }
    }

    Item {                                              // 1: root grid
        objectName: "Root"
        anchors.fill: parent

        ColumnLayout {                                  // 2: main layout, rows auto / star / auto
            objectName: "MainLayout"
            anchors.fill: parent
            anchors.margins: 20
            spacing: 0
            // Beneath the overlay nothing takes focus, keys or clicks.
            enabled: !window.busy

            ColumnLayout {                              // 3: header
                Layout.fillWidth: true
                spacing: 0
                Label {                                 // 4
                    objectName: "Heading"
                    text: "Drenmoor zStd Tool"
                    font.pixelSize: 22
                    font.weight: 700
                }
                Rectangle {                             // 5
                    objectName: "HeaderLine"
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    implicitHeight: 1
                    color: window.lineColor
                }
            }

            ColumnLayout {                              // 6: body
                objectName: "Body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 10
                spacing: 15

                RowLayout {                             // 7: file row
                    Layout.fillWidth: true
                    spacing: 0
                    PathBox {                           // 8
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
                    BrowseButton {                      // 9
                        objectName: "FileBrowseButton"
                        onClicked: window.dataContext.Browse("File")
                    }
                }

                // Button rows stack left to right and never widen the window.
                RowLayout {                             // 10
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 10
                    ActionButton {                      // 11
                        objectName: "DecompressButton"
                        text: "Decompress"
                        enabled: window.dataContext ? window.dataContext.CanDecompress : false
                        onClicked: window.dataContext.Decompress()
                    }
                    ActionButton {                      // 12
                        objectName: "CompressButton"
                        text: "Compress"
                        enabled: window.dataContext ? window.dataContext.CanCompress : false
                        onClicked: window.dataContext.Compress()
                    }
                    Item { Layout.fillWidth: true }
                }

                Rectangle {                             // 13
                    objectName: "BodyLine"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: window.lineColor
                }

                RowLayout {                             // 14: folder row
                    Layout.fillWidth: true
                    spacing: 0
                    PathBox {                           // 15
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
                    BrowseButton {                      // 16
                        objectName: "FolderBrowseButton"
                        onClicked: window.dataContext.Browse("Folder")
                    }
                }

                RowLayout {                             // 17
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 10
                    ActionButton {                      // 18
                        objectName: "DecompressFolderButton"
                        text: "Decompress Folder"
                        enabled: window.dataContext ? window.dataContext.CanDecompressFolder : false
                        onClicked: window.dataContext.DecompressFolder()
                    }
                    ActionButton {                      // 19
                        objectName: "CompressFolderButton"
                        text: "Compress Folder"
                        enabled: window.dataContext ? window.dataContext.CanCompressFolder : false
                        onClicked: window.dataContext.CompressFolder()
                    }
                    CheckBox {                          // 20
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

            RowLayout {                                 // 21: footer
                ActionButton {                          // 22
                    objectName: "SettingsButton"
                    text: "Settings"
                    onClicked: window.dataContext.ShowSettingsCommand()
                }
            }
        }

        FocusScope {                                    // 23: busy overlay, above everything
            id: overlay
            objectName: "BusyOverlay"
            anchors.fill: parent
            visible: window.busy
            opacity: 0.8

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
            Keys.onPressed: (event) => {
                if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) && cancelButton.visible)
                    cancelButton.forceActiveFocus(Qt.TabFocusReason)
                event.accepted = true
            }

            ColumnLayout {                              // 24
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 15
                spacing: 10
                // Drawn over black whatever the theme: light text.
                Text {                                  // 25
                    objectName: "ProcessingText"
                    text: "Processing Files" + (window.dataContext ? window.dataContext.LoadingDots : "")
                    font.pixelSize: 16
                    font.weight: 700
                    color: "white"
                }
                Text {                                  // 26
                    objectName: "ProcessCountText"
                    text: window.dataContext ? window.dataContext.ProcessCount : ""
                    font.pixelSize: 14
                    color: "white"
                }
                ProgressBar {                           // 27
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
                ActionButton {
                    id: cancelButton
                    objectName: "CancelButton"
                    text: "Cancel"
                    visible: window.dataContext ? window.dataContext.CanCancel : false
                    onClicked: window.dataContext.Cancel()
                }
            }
        }
    }
}
