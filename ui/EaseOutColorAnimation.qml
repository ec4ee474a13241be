import QtQuick

// The window's ease-out (cubic Bezier (0, 0), (0.58, 1)) for colours.
ColorAnimation {
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
