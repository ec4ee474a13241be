import QtQuick

// The window's ease-out: the cubic Bezier curve with control points (0, 0) and (0.58, 1).
// Use as `Behavior on width { EaseOutAnimation { duration: 200 } }`.
NumberAnimation {
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
