import QtQuick
import Zyq.App

// One entry of the navigation strip: pointer only, it never takes the keyboard focus.
Rectangle {
    id: entry
    property string label
    property bool selected: false
    readonly property bool hovered: touch.containsMouse && !selected
    signal clicked()

    implicitWidth: label_text.implicitWidth + 32
    implicitHeight: 40
    width: implicitWidth
    height: 40
    radius: 4
    color: selected ? Theme.theme_color_blue_inverse
                    : hovered ? Theme.theme_color_surface : "transparent"

    UiText {
        id: label_text
        x: 16
        width: entry.width - 32
        height: 40
        verticalAlignment: Text.AlignVCenter
        text: entry.label
        font.pixelSize: 14
        font.weight: entry.selected ? Font.DemiBold : Font.Normal
        color: entry.selected ? Theme.theme_color_blue : Theme.theme_color_grey
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        onClicked: entry.clicked()
    }
}
