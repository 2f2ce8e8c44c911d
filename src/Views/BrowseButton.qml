import QtQuick

// The Browse button beside a path box.
ActionButton {
    text: "Browse"
}
