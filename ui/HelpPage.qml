import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zyq.App

// The help page: how to record, the recording shortcut and tips, in three cards that stack
// from the top. Read-only; only the scroll view reacts to input. Single-line texts never
// shrink: a window too narrow for them scrolls sideways instead.
Rectangle {
    id: page
    objectName: "help_page"
    color: Theme.theme_color_panel

    Flickable {
        id: scroll
        objectName: "help_scroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The bars lie over the content, so the visible area is the view's own size.
        contentWidth: Math.max(width, column.implicitWidth + 32)
        contentHeight: Math.max(height, column.implicitHeight + 32)
        // The page gives screen readers its texts alone: the bars are left out.
        ScrollBar.horizontal: ScrollBar {
            policy: scroll.contentWidth > scroll.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            Accessible.ignored: true
        }
        ScrollBar.vertical: ScrollBar {
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            Accessible.ignored: true
        }

        // Only the wheel and the bars scroll the page: presses on the content are taken here
        // and kept from the view, so dragging the content moves nothing. The wheel passes on.
        MouseArea {
            objectName: "help_drag_stop"
            width: scroll.contentWidth
            height: scroll.contentHeight
            preventStealing: true
        }

        ColumnLayout {
            id: column
            objectName: "help_column"
            x: 16
            y: 16
            width: scroll.contentWidth - 32
            spacing: 16

            HelpCard {
                objectName: "steps_card"
                Layout.fillWidth: true
                heading: qsTr("How to use ZYQ")

                ColumnLayout {
                    objectName: "steps_body"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 8

                    HelpStep {
                        Layout.fillWidth: true
                        number: "1"
                        text: qsTr("Select microphone in Settings")
                    }
                    HelpStep {
                        Layout.fillWidth: true
                        number: "2"
                        text: qsTr("Press record button or hotkey")
                    }
                    HelpStep {
                        Layout.fillWidth: true
                        number: "3"
                        text: qsTr("Speak clearly - text appears automatically")
                    }
                }
            }

            HelpCard {
                objectName: "shortcut_card"
                Layout.fillWidth: true
                heading: qsTr("Keyboard shortcut")

                RowLayout {
                    objectName: "shortcut_row"
                    Layout.fillWidth: true
                    // As in a step's row: the description at its natural width, then empty.
                    spacing: 0

                    Rectangle {
                        objectName: "key_chip"
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 36
                        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                        radius: 4
                        color: Theme.theme_color_surface
                        border.width: 1
                        border.color: Theme.theme_color_border

                        UiText {
                            objectName: "key_text"
                            x: (parent.width - width) / 2
                            y: (parent.height - height) / 2
                            text: "Ctrl+F11"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.theme_color_text
                        }
                    }

                    UiText {
                        objectName: "shortcut_description"
                        Layout.leftMargin: 8
                        Layout.fillHeight: true
                        Layout.minimumWidth: implicitWidth
                        Layout.minimumHeight: implicitHeight
                        text: qsTr("Toggle recording on/off")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.NoWrap
                    }

                    Item { Layout.fillWidth: true }
                }
            }

            HelpCard {
                objectName: "tips_card"
                Layout.fillWidth: true
                heading: qsTr("Tips")

                ColumnLayout {
                    objectName: "tips_body"
                    Layout.fillWidth: true
                    spacing: 4

                    HelpTip { text: qsTr("Speak at a steady pace for best accuracy") }
                    HelpTip { text: qsTr("Use a quiet environment to reduce background noise") }
                    HelpTip { text: qsTr("Position microphone close to your mouth") }
                }
            }
        }
    }
}
