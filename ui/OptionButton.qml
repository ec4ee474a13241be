import QtQuick
import QtQuick.Layouts
import Zyq.App

// One 80 × 48 choice tile. Pointer only: it takes no keyboard focus. A tile marked
// always_dark keeps its dark look in the light theme too; only its selected colours follow
// the theme.
Rectangle {
    id: tile
    property alias text: label.text
    property int value: 0
    property int current: -1
    property bool always_dark: false
    readonly property bool selected: current === value
    readonly property int hover_state: touch.containsMouse && !selected ? 1 : 0
    signal clicked()

    Layout.preferredWidth: 80
    Layout.minimumWidth: 80
    Layout.maximumWidth: 80
    Layout.preferredHeight: 48
    Layout.minimumHeight: 48
    Layout.maximumHeight: 48
    implicitWidth: 80
    implicitHeight: 48
    radius: 4
    border.width: selected ? 2 : 1
    border.color: selected ? Theme.theme_color_primary
                           : always_dark ? "#424242" : Theme.theme_color_border
    color: selected ? Theme.theme_color_primary
                    : hover_state ? (always_dark ? "#2D2D2D" : Theme.theme_color_surface)
                                  : (always_dark ? "#1E1E1E" : Theme.theme_color_panel)
    Behavior on color {
        ColorAnimation { duration: 150; easing.type: Easing.Linear }
    }

    UiText {
        id: label
        objectName: "option_text"
        width: 80
        y: Math.round((48 - implicitHeight) / 2)
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 12
        color: tile.always_dark ? "#FFFFFF"
             : tile.selected ? Theme.theme_color_deep_blue : Theme.theme_color_text
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        onClicked: tile.clicked()
    }
}
