import QtQuick
import Zyq.App

// One recently used recognition language: a 64 × 32 pill showing its code.
Rectangle {
    id: chip

    property string code: ""
    property int chip_index: 0
    property bool is_selected: false
    readonly property bool hovered: hover.hovered && !is_selected
    signal clicked()

    width: 64
    height: 32
    radius: 16
    color: is_selected ? Theme.theme_color_primary
         : hovered ? Theme.theme_color_panel : Theme.theme_color_surface
    border.width: is_selected ? 0 : 1
    border.color: Theme.theme_color_border
    Behavior on color { ColorAnimation { duration: 150 } }

    // A code wider than the chip overflows it on both sides rather than being cut.
    UiText {
        objectName: "chip_code"
        anchors.centerIn: parent
        text: chip.code
        font.pixelSize: 12
        font.weight: chip.is_selected ? Font.DemiBold : Font.Normal
        color: chip.is_selected ? Theme.theme_color_deep_blue : Theme.theme_color_grey
        wrapMode: Text.NoWrap
    }

    // Hover from a handler: it follows items that appear or disappear under the pointer.
    HoverHandler { id: hover }
    MouseArea {
        id: touch
        anchors.fill: parent
        onClicked: chip.clicked()
    }
}
