import QtQuick
import Zyq.App

// The keyboard side of a hand-made control (a rectangle with a touch area): a 2 px ring in
// the theme's accent colour, drawn only while the control has the keyboard focus, and the
// rule for the keys that activate it. The control takes the focus by Tab and calls
// `activates` from its key handler:
//     activeFocusOnTab: true
//     Keys.onPressed: (event) => { if (ring.activates(event)) control.clicked() }
Rectangle {
    id: ring
    // The control the ring surrounds: its parent unless set.
    property Item control: parent
    // How far the ring lies outside the control's edge; negative draws it inside, where a
    // clipping view would cut an outer ring.
    property real outset: 3
    property real control_radius: 0

    x: -outset
    y: -outset
    width: control ? control.width + 2 * outset : 0
    height: control ? control.height + 2 * outset : 0
    radius: control_radius > 0 ? control_radius + outset : 0
    color: "transparent"
    border.width: 2
    border.color: Theme.theme_color_primary
    visible: control !== null && control.activeFocus
    z: 100

    // A control reached by Tab inside a scrolling view scrolls into it.
    onVisibleChanged: if (visible) reveal()
    function reveal() {
        for (let view = control.parent; view; view = view.parent) {
            if (view.contentY === undefined || view.contentItem === undefined || view.flickableDirection === undefined)
                continue
            const at = control.mapToItem(view.contentItem, 0, 0)
            const margin = 8
            if (view.contentHeight > view.height) {
                let y = view.contentY
                if (at.y - margin < y) y = at.y - margin
                else if (at.y + control.height + margin > y + view.height) y = at.y + control.height + margin - view.height
                view.contentY = Math.max(0, Math.min(y, view.contentHeight - view.height))
            }
            if (view.contentWidth > view.width) {
                let x = view.contentX
                if (at.x - margin < x) x = at.x - margin
                else if (at.x + control.width + margin > x + view.width) x = at.x + control.width + margin - view.width
                view.contentX = Math.max(0, Math.min(x, view.contentWidth - view.width))
            }
            return
        }
    }

    // Space, Return or Enter, not repeated by a held key; the event is taken.
    function activates(event) {
        if (event.isAutoRepeat || (event.modifiers & ~Qt.KeypadModifier))
            return false
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return false
        event.accepted = true
        return true
    }
}
