import QtQuick
import Zyq.App

// One language of the picker's list. Its name is never cut: a long name widens the list,
// which then scrolls sideways.
Rectangle {
    id: row
    objectName: "language_row"

    // The entry and its position in the list shown, from the list's model.
    required property string code
    required property string name
    required property int index
    property bool is_selected: false
    readonly property bool hovered: hover.hovered && !is_selected
    signal clicked()

    height: 32
    color: hovered ? Theme.theme_color_surface
         : is_selected ? Theme.theme_color_blue_inverse : "transparent"

    UiText {
        id: label
        x: 12
        width: row.width - 24
        height: 32
        text: row.name
        font.pixelSize: 13
        color: row.is_selected ? Theme.theme_color_blue : Theme.theme_color_text
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideNone
        wrapMode: Text.NoWrap
    }

    // Hover from a handler: it follows items that appear or disappear under the pointer.
    HoverHandler { id: hover }
    MouseArea {
        id: touch
        anchors.fill: parent
        onClicked: row.clicked()
    }
}
