import QtQuick
import QtQuick.Layouts
import Zyq.App

// The pause-tolerance slider: 100 to 5000 ms in steps of 100. Dragging only moves what it
// shows (moved); only a click commits (committed): the left button released inside the
// slider after a press in it, with the value of the release position. A release outside it
// and a grab taken away commit nothing: the slider keeps showing the dragged value while the
// stored one stays. It takes no keyboard focus.
Item {
    id: slider
    property int value_ms: 500
    // The thumb's left edge: 0 at 100 ms, width − 16 at 5000 ms, stopped at the nearer end
    // for values outside the range.
    readonly property real thumb_offset: {
        const room = width - 16
        let t = Math.fround((value_ms - 100) / 4900 * room)
        if (t > room || isNaN(t)) t = room
        return t < 0 ? 0 : t
    }
    readonly property bool pressed: touch.pressed
    signal moved(int value)
    signal committed(int value)

    // The value for a pointer at x. A zero or negative width or a position that is not a
    // number gives no value: the shown one is kept.
    function value_for(x) {
        if (!(width > 0) || isNaN(x)) return value_ms
        const r = x / width * 49 + 1
        const n = Math.sign(r) * Math.round(Math.abs(r))
        const v = Math.min(Math.max(Math.fround(n * 100), 100), 5000)
        return Math.trunc(v)
    }

    Layout.fillWidth: true
    Layout.minimumWidth: 0
    Layout.preferredWidth: 0
    Layout.preferredHeight: 24
    Layout.maximumHeight: 24
    Layout.alignment: Qt.AlignTop
    implicitHeight: 24

    Rectangle {
        objectName: "slider_track"
        y: 10
        width: slider.width
        height: 4
        radius: 2
        color: Theme.theme_color_surface
    }
    Rectangle {
        objectName: "slider_fill"
        y: 10
        width: slider.thumb_offset + 8
        height: 4
        radius: 2
        color: Theme.theme_color_primary
    }
    Rectangle {
        objectName: "slider_thumb"
        x: slider.thumb_offset
        y: 4
        width: 16
        height: 16
        radius: 8
        color: touch.pressed ? Theme.darkened(Theme.theme_color_primary, 0.2)
                             : touch.containsMouse ? Theme.darkened(Theme.theme_color_primary, 0.1)
                                                   : Theme.theme_color_primary
    }
    MouseArea {
        id: touch
        objectName: "slider_touch"
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        onPositionChanged: (mouse) => { if (pressed) slider.moved(slider.value_for(mouse.x)) }
        // Not onClicked: a press held still or the second press of a double click is a click too.
        onReleased: (mouse) => {
            if (mouse.button === Qt.LeftButton && touch.contains(Qt.point(mouse.x, mouse.y)))
                slider.committed(slider.value_for(mouse.x))
        }
    }
}
