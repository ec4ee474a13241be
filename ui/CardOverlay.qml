import QtQuick
import QtQuick.Layouts
import Zyq.App

// The build the overlays share: a backdrop over the whole window and a centred card with a
// drop shadow. Only the controls put on the card take the pointer: the backdrop, the shadow,
// the card and its layouts take none, so a press, a wheel turn or a hover on them reaches what
// lies beneath, and nothing beneath is disabled. The overlay takes no focus when shown and
// handles no key (Escape does nothing); its standard buttons take the focus by Tab or a click,
// as anywhere.
// The card grows to fit its content when the content needs more than `card_height`.
Item {
    id: overlay
    property real card_width: 420
    property real card_height: 300
    property real padding: 24
    property bool center_content: true
    default property alias content: column.data

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: "#80000000"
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
}
