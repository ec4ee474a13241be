import QtQuick
import Zyq.App

// One phrase template: its shortcut in a chip, an arrow, the phrase (cut with an ellipsis
// when the row is narrow), then the enable switch and the remove button at the right end.
// A click reports the row's index at that moment; the row never changes its own record:
// the switch's glyph follows `template.enabled` as the list writes it.
Rectangle {
    id: row
    objectName: "template_row"

    required property int index
    // A TemplateItem: shortcut, expansion, enabled.
    property var template: ({ shortcut: "", expansion: "", enabled: false })

    signal toggle_template(int index)
    signal remove_template(int index)

    readonly property bool template_enabled: template ? template.enabled === true : false
    // Left part: chip, 8, arrow, 8, phrase. It shrinks down to an ellipsis for the phrase.
    readonly property real left_preferred_width: chip.width + 16 + arrow.implicitWidth + phrase.implicitWidth
    readonly property real left_minimum_width:
        chip.width + 16 + arrow.implicitWidth + Math.min(ellipsis.advanceWidth, phrase.implicitWidth)
    // 72 for the two buttons, 12 + 12 of padding and 12 between the parts.
    readonly property real minimum_width: left_minimum_width + 72 + 36
    readonly property real preferred_width: left_preferred_width + 72 + 36

    height: 52
    radius: 6
    color: Theme.theme_color_panel

    TextMetrics {
        id: ellipsis
        font: phrase.font
        text: "…"
    }

    Item {
        id: left_part
        objectName: "left_part"
        x: 12
        y: 12
        width: Math.max(row.left_minimum_width, Math.min(row.left_preferred_width, row.width - 36 - 72))
        height: 28

        Item {
            id: content_line
            objectName: "content_line"
            y: (parent.height - height) / 2
            width: parent.width
            height: Math.max(24, arrow.implicitHeight, phrase.implicitHeight)

            Rectangle {
                id: chip
                objectName: "shortcut_chip"
                width: shortcut_text.implicitWidth + 16
                height: 24
                radius: 4
                color: Theme.theme_color_blue_inverse

                UiText {
                    id: shortcut_text
                    objectName: "shortcut_text"
                    x: (chip.width - width) / 2
                    y: (24 - height) / 2
                    text: row.template ? row.template.shortcut : ""
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Theme.theme_color_blue
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            UiText {
                id: arrow
                objectName: "arrow"
                x: chip.width + 8
                height: content_line.height
                text: "→"
                font.pixelSize: 14
                color: Theme.theme_color_grey
                verticalAlignment: Text.AlignVCenter
            }

            UiText {
                id: phrase
                objectName: "phrase"
                x: arrow.x + arrow.width + 8
                width: Math.max(0, content_line.width - x)
                height: content_line.height
                text: row.template ? row.template.expansion : ""
                font.pixelSize: 13
                color: Theme.theme_color_text
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
    }

    Item {
        id: right_part
        objectName: "right_part"
        x: row.width - 12 - 72
        y: 12
        width: 72
        height: 28

        Rectangle {
            id: switch_button
            objectName: "switch_button"
            width: 32
            height: 32
            radius: 4
            color: row.template_enabled
                   ? (switch_area.containsMouse ? (Theme.is_dark ? "#81C784" : "#5CB85C") : Theme.theme_color_green)
                   : (switch_area.containsMouse ? Theme.theme_color_divider : Theme.theme_color_surface)
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }

            UiText {
                objectName: "switch_glyph"
                x: (32 - width) / 2
                y: (32 - height) / 2
                text: row.template_enabled ? "✓" : "○"
                font.pixelSize: 14
                color: row.template_enabled ? Theme.theme_color_deep_blue : Theme.theme_color_grey
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            MouseArea {
                id: switch_area
                objectName: "switch_area"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.toggle_template(row.index)
            }
        }

        Rectangle {
            id: remove_button
            objectName: "remove_button"
            x: 40
            width: 32
            height: 32
            radius: 4
            color: remove_area.containsMouse ? (Theme.is_dark ? "#4A2020" : "#FFEBEE") : Theme.theme_color_surface
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }

            UiText {
                objectName: "remove_cross"
                x: (32 - width) / 2
                y: (32 - height) / 2
                text: "×"
                font.pixelSize: 18
                color: Theme.theme_color_red
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            MouseArea {
                id: remove_area
                objectName: "remove_area"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.remove_template(row.index)
            }
        }
    }
}
