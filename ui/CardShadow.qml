pragma ComponentBehavior: Bound
import QtQuick

// A soft drop shadow around a card, drawn as rings that fade outwards: plain rectangles, so
// it shows under every scene-graph renderer. Place it just before the card it shadows.
Item {
    id: shadow
    property Item card
    property real radius: 12
    property real blur: 24
    property color color: "#40000000"
    readonly property int rings: 12

    x: card ? card.x : 0
    y: card ? card.y : 0
    width: card ? card.width : 0
    height: card ? card.height : 0

    Repeater {
        model: shadow.rings
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.rings
            x: -spread
            y: -spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            // Equal layers add up to the shadow's own alpha at the card's edge.
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           1 - Math.pow(1 - shadow.color.a, 1 / shadow.rings))
        }
    }
}
