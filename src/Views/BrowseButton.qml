import QtQuick
import QtQuick.Controls

// The Browse button beside a path box.
ActionButton {
    text: "Browse"
}
