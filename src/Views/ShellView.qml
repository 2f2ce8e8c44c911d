import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window. Every control binds by name to the data context (the
// shell view model); `view` receives the drops on the two path boxes.
ApplicationWindow {
    id: window

    property QtObject dataContext: null
    property QtObject view: null
    property QtObject theme: null
    readonly property bool busy: dataContext ? dataContext.IsLoading : false
    readonly property color lineColor: theme ? theme.color("ControlStrokeColorOnAccentDefault") : "transparent"

    title: "Nirk ZStd Tool"
    width: 580
    height: 350
    minimumWidth: 580
    minimumHeight: 350
    maximumWidth: 650
    maximumHeight: 450

    Item {                                              // 1: root grid
        objectName: "Root"
        anchors.fill: parent

        ColumnLayout {                                  // 2: main layout, rows auto / star / auto
            objectName: "MainLayout"
            anchors.fill: parent
            anchors.margins: 20
            spacing: 0

            ColumnLayout {                              // 3: header
                Layout.fillWidth: true
                spacing: 0
                Text {                                  // 4
                    objectName: "Heading"
                    text: "Drenmoor zStd Tool"
                    font.pixelSize: 22
                    font.weight: 700
                    color: window.palette.windowText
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

                // Button rows stack left to right and never widen the window;
                // what does not fit is cut at its edge.
                RowLayout {                             // 10
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 10
                    Button {                            // 11
                        objectName: "DecompressButton"
                        text: "Decompress"
                        enabled: window.dataContext ? window.dataContext.CanDecompress : false
                        onClicked: window.dataContext.Decompress()
                    }
                    Button {                            // 12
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
                    Button {                            // 18
                        objectName: "DecompressFolderButton"
                        text: "Decompress Folder"
                        enabled: window.dataContext ? window.dataContext.CanDecompressFolder : false
                        onClicked: window.dataContext.DecompressFolder()
                    }
                    Button {                            // 19
                        objectName: "CompressFolderButton"
                        text: "Compress Folder"
                        enabled: window.dataContext ? window.dataContext.CanCompressFolder : false
                        onClicked: window.dataContext.CompressFolder()
                    }
                    CheckBox {                          // 20
                        Layout.fillWidth: true
                        objectName: "RecursiveCheckBox"
                        text: "De/Compress Folder Recursively"
                        onCheckedChanged: if (window.dataContext && window.dataContext.DecompressRecursive !== checked) window.dataContext.DecompressRecursive = checked
                        Binding on checked { value: window.dataContext ? window.dataContext.DecompressRecursive : true }
                    }
                }
            }

            RowLayout {                                 // 21: footer
                Button {                                // 22
                    objectName: "SettingsButton"
                    text: "Settings"
                    onClicked: window.dataContext.ShowSettingsCommand()
                }
            }
        }

        Rectangle {                                     // 23: busy overlay, above everything
            objectName: "BusyOverlay"
            anchors.fill: parent
            visible: window.busy
            color: Qt.rgba(0, 0, 0, 1)
            opacity: 0.8

            // It takes the pointer aimed at the controls beneath.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => wheel.accepted = true
            }

            ColumnLayout {                              // 24
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 15
                spacing: 10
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
                    objectName: "BusyProgress"
                    Layout.fillWidth: true
                    indeterminate: window.busy
                }
            }
        }
    }
}
