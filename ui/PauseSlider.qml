import QtQuick
import QtQuick.Layouts
import Zyq.App

// The pause-tolerance slider: 100 to 5000 ms in steps of 100. Dragging only moves what it
// shows (moved); every release that follows a press commits the value of the release
// position (committed), also a release outside the slider, where a drag to either end
// usually ends. Tab reaches it; an arrow key (or an assistive technology's increase or
// decrease action) steps it by 100 and commits at once, as a release does.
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
    // What assistive technology reads as the slider's value, in seconds.
    readonly property real value: value_ms / 1000
    readonly property real minimumValue: 0.1
    readonly property real maximumValue: 5
    readonly property real stepSize: 0.1
    signal moved(int value)
    signal committed(int value)

    // The next step of 100 up or down from the shown value, kept within the range.
    function step(direction) {
        const next = direction > 0 ? Math.floor(value_ms / 100) * 100 + 100 : Math.ceil(value_ms / 100) * 100 - 100
        const v = Math.min(Math.max(next, 100), 5000)
        moved(v)
        committed(v)
    }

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
    Accessible.role: Accessible.Slider
    Accessible.onIncreaseAction: step(1)
    Accessible.onDecreaseAction: step(-1)
    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        if (event.modifiers & ~Qt.KeypadModifier)
            return
        if (event.key === Qt.Key_Right || event.key === Qt.Key_Up)
            step(1)
        else if (event.key === Qt.Key_Left || event.key === Qt.Key_Down)
            step(-1)
        else
            return
        event.accepted = true
    }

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

    FocusRing { outset: 2; control_radius: 4 }
}
