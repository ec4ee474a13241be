import QtQuick
import Zyq.App

// The round record button: a 72 px circle centred in a row as wide as the record column.
// Without a microphone it looks disabled and takes no pointer input. Pointer only: it takes no
// keyboard focus and shows assistive technology nothing (the caption under it is the text).
Item {
    id: button

    property bool recording: false
    property bool has_microphone: true
    signal clicked()

    enabled: has_microphone

    // 0 normal, 1 disabled, 2 pressed, 3 hover
    readonly property int visual_state: !has_microphone ? 1
        : touch.pressed ? 2
        : hover.hovered ? 3 : 0

    readonly property color circle_color: {
        switch (visual_state) {
        case 1: return Theme.transparent(Theme.theme_color_grey, 0.7)
        // The same shades in both themes.
        case 2: return recording ? "#B71C1C" : "#0D47A1"
        case 3: return recording ? "#D32F2F" : "#1976D2"
        default: return recording ? Theme.theme_color_red : Theme.theme_color_primary
        }
    }

    implicitWidth: 72
    implicitHeight: 72

    CardShadow {
        id: shadow
        x: circle.x
        y: circle.y + (!button.has_microphone ? 0 : button.recording ? 0 : 3)
        width: 72
        height: 72
        radius: 36
        blur: !button.has_microphone ? 0 : button.recording ? 16 : 6
        color: !button.has_microphone ? "#00000000" : button.recording ? "#60f44336" : "#402196f3"
        Behavior on blur { NumberAnimation { duration: 300 } }
        Behavior on color { ColorAnimation { duration: 300 } }
    }

    Rectangle {
        id: circle
        objectName: "record_circle"
        x: Math.round((button.width - 72) / 2)
        y: 0
        width: 72
        height: 72
        radius: 36
        color: button.circle_color
        Behavior on color { ColorAnimation { duration: 200 } }

        Rectangle {
            id: symbol
            objectName: "record_symbol"
            width: button.recording ? 24 : 36
            height: width
            x: (72 - width) / 2
            y: (72 - height) / 2
            radius: button.recording ? 4 : 18
            color: button.has_microphone ? Theme.theme_color_deep_blue
                                         : Theme.transparent(Theme.theme_color_grey, 0.5)
            Behavior on width { EaseOutAnimation { duration: 200 } }
            Behavior on radius { EaseOutAnimation { duration: 200 } }
        }

        // Hover from a handler: it follows items that appear or disappear under the pointer.
        HoverHandler { id: hover }
        // The whole bounding square counts, corners included.
        MouseArea {
            id: touch
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }
}
