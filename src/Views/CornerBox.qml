import QtQuick
import QtQuick.Shapes

// A filled, outlined rectangle whose left and right corners have radii of
// their own (Qt 6.4 rectangles round all four corners alike).
Shape {
    id: shape
    property real leftRadius: 0
    property real rightRadius: 0
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real strokeWidth: 1

    readonly property real inset: strokeWidth / 2

    ShapePath {
        fillColor: shape.fillColor
        strokeColor: shape.strokeColor
        strokeWidth: shape.strokeWidth
        startX: shape.inset + shape.leftRadius
        startY: shape.inset
        PathLine { x: shape.width - shape.inset - shape.rightRadius; y: shape.inset }
        PathArc { x: shape.width - shape.inset; y: shape.inset + shape.rightRadius; radiusX: shape.rightRadius; radiusY: shape.rightRadius }
        PathLine { x: shape.width - shape.inset; y: shape.height - shape.inset - shape.rightRadius }
        PathArc { x: shape.width - shape.inset - shape.rightRadius; y: shape.height - shape.inset; radiusX: shape.rightRadius; radiusY: shape.rightRadius }
        PathLine { x: shape.inset + shape.leftRadius; y: shape.height - shape.inset }
        PathArc { x: shape.inset; y: shape.height - shape.inset - shape.leftRadius; radiusX: shape.leftRadius; radiusY: shape.leftRadius }
        PathLine { x: shape.inset; y: shape.inset + shape.leftRadius }
        PathArc { x: shape.inset + shape.leftRadius; y: shape.inset; radiusX: shape.leftRadius; radiusY: shape.leftRadius }
    }
}
