import QtQuick
import QtQuick.Layouts
import Zyq.App

// The pause-tolerance slider: 100 to 5000 ms in steps of 100. Dragging only moves what it
// shows (moved); every release that follows a press commits the value of the release
// position (committed), also a release outside the slider, where a drag to either end
// usually ends. It takes no keyboard focus.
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
        onReleased: (mouse) => slider.committed(slider.value_for(mouse.x))
        // A grab taken away mid-drag: keep what the user sees and what is used the same.
        onCanceled: slider.committed(slider.value_ms)
    }
}
