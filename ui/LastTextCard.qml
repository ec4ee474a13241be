import QtQuick
import QtQuick.Controls
import Zyq.App

// The last recognised text with its time and a copy button, over a read-only text area.
Item {
    id: card

    property string last_text: ""
    property string last_text_time: ""
    signal copy_text()

    readonly property real minimum_width: title_group.width + 36 + 32

    CardShadow {
        x: 4
        y: 4
        width: card.width
        height: card.height
        radius: 8
        blur: 8
        color: "#10000000"
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.theme_color_surface
        border.width: 1
        border.color: Theme.theme_color_border

        Item {
            id: header
            x: 16
            y: 16
            width: card.width - 32
            height: 28

            Row {
                id: title_group
                height: 28
                spacing: 8

                UiText {
                    height: 28
                    text: qsTr("Last recognized text")
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.theme_color_grey
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                }

                Loader {
                    id: time_layer
                    active: card.last_text_time !== ""
                    visible: active
                    height: 28
                    sourceComponent: LastTextTime {
                        objectName: "last_text_time"
                        height: 28
                    }
                }
                Binding { target: time_layer.item; property: "time"; value: card.last_text_time }
            }

            // Hidden while there is no text, but it keeps its place in the row.
            Rectangle {
                id: copy_button
                objectName: "copy_button"
                x: header.width - 28
                width: 28
                height: 28
                radius: 4
                visible: card.last_text !== ""
                color: copy_hover.hovered ? Theme.theme_color_panel : "transparent"

                // The emoji font is loaded only once the glyph shows: not for the first frame.
                Loader {
                    anchors.centerIn: parent
                    active: copy_button.visible
                    sourceComponent: UiText {
                        objectName: "copy_glyph"
                        text: "📋"
                        font.pixelSize: 14
                        font.family: "Noto Color Emoji"
                        color: Theme.is_dark ? "#ffffff" : "#e6000000"
                    }
                }

                // Hover from a handler: it follows items that appear or disappear under the pointer.
                HoverHandler {
                    id: copy_hover
                    cursorShape: Qt.PointingHandCursor
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.copy_text()
                }
            }
        }

        ScrollView {
            id: text_scroll
            objectName: "last_text_view"
            x: 16
            y: 52
            width: card.width - 32
            height: Math.max(0, card.height - 68)
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: text_area
                objectName: "last_text_area"
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 14
                textFormat: TextEdit.PlainText
                placeholderText: ""
                text: card.last_text !== "" ? card.last_text
                    : qsTr("Start recording to see recognized text here...")
                TextContextMenu { target: text_area }
            }
        }
    }
}
