import QtQuick
import QtQuick.Layouts
import Zyq.App

// The build the overlays share: a backdrop over the whole window and a centred card with a
// drop shadow. The overlay is modal: the backdrop takes every mouse button, the wheel and the
// hover, and the overlay holds the keyboard focus (Tab moves between `focus_chain` only).
// The card grows to fit its content when the content needs more than `card_height`.
FocusScope {
    id: overlay
    property real card_width: 420
    property real card_height: 300
    property real padding: 24
    property bool center_content: true
    property list<Item> focus_chain
    default property alias content: column.data

    focus: true

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: "#80000000"
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => { wheel.accepted = true }
    }

    CardShadow {
        card: card
    }

    Rectangle {
        id: card
        objectName: "card"
        width: overlay.card_width
        height: Math.max(overlay.card_height, column.implicitHeight + 2 * overlay.padding)
        x: Math.round((overlay.width - width) / 2)
        y: Math.round((overlay.height - height) / 2)
        radius: 12
        color: Theme.theme_color_panel

        ColumnLayout {
            id: column
            x: overlay.padding
            y: overlay.center_content
               ? Math.round((card.height - implicitHeight) / 2) : overlay.padding
            width: card.width - 2 * overlay.padding
            spacing: 20
        }
    }

    function move_focus(step) {
        const items = [];
        for (let i = 0; i < focus_chain.length; ++i)
            if (focus_chain[i].visible && focus_chain[i].enabled) items.push(focus_chain[i]);
        if (items.length === 0) return;
        let at = -1;
        for (let i = 0; i < items.length; ++i)
            if (items[i].activeFocus) at = i;
        const next = at < 0 ? (step > 0 ? 0 : items.length - 1)
                            : (at + step + items.length) % items.length;
        items[next].forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason);
    }

    // Keys the focused control leaves alone end here: nothing under the overlay sees them,
    // and Escape does nothing.
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Tab) move_focus(1)
        else if (event.key === Qt.Key_Backtab) move_focus(-1)
        event.accepted = true
    }

    Component.onCompleted: forceActiveFocus()
}
