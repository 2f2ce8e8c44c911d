import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nirk.ZStdTool.ViewModels

// Content of the settings dialog: a scroll viewer at most 250 high holding a
// stack panel (right margin 15, spacing 10) with the game path box, its
// Browse button and a line telling whether the dictionary archive is there.
ScrollView {
    id: root
    property SettingsViewModel dataContext: null

    implicitHeight: Math.min(250, stack.implicitHeight)
    clip: true

    ColumnLayout {
        id: stack
        width: root.availableWidth - 15
        spacing: 10

        Label {
            objectName: "GamePathLabel"
            // The watermark floats above the box once it holds text.
            text: "Game Path"
            font.pixelSize: 11
            opacity: gamePathBox.text.length > 0 ? 0.8 : 0
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 5
            TextField {
                id: gamePathBox
                objectName: "GamePathBox"
                Layout.fillWidth: true
                placeholderText: "Game Path"
                selectByMouse: true
                focus: true
                Binding on text { value: root.dataContext ? root.dataContext.GamePath : "" }
                onTextChanged: if (root.dataContext && root.dataContext.GamePath !== text) root.dataContext.GamePath = text
            }
            ActionButton {
                objectName: "GamePathBrowseButton"
                text: "Browse"
                onClicked: root.dataContext.Browse()
            }
        }
        Label {
            objectName: "ArchiveStatus"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.dataContext ? root.dataContext.ArchiveStatus : ""
        }
    }
}
