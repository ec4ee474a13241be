import QtQuick
import Zyq.App

// Shown in the record column while nobody is signed in: a pill button and a note under it.
// The button is pointer only: no keyboard focus, and screen readers see its label as a text.
Item {
    id: prompt

    signal login_clicked()

    readonly property color button_color: touch.pressed ? Theme.darkened(Theme.theme_color_primary, 0.3)
        : hover.hovered ? Theme.darkened(Theme.theme_color_primary, 0.15)
        : Theme.theme_color_primary

    implicitWidth: Math.max(200, note.implicitWidth)
    implicitHeight: 56 + 8 + note.implicitHeight

    Item {
        id: stack
        width: prompt.width
        height: 56 + 8 + note.implicitHeight
        y: Math.round((prompt.height - height) / 2)

        CardShadow {
            x: pill.x
            y: pill.y + 4
            width: 200
            height: 56
            radius: 28
            blur: 12
            color: Theme.transparent(Theme.theme_color_primary, 0.6)
        }

        Rectangle {
            id: pill
            objectName: "sign_in_button"
            x: Math.round((stack.width - 200) / 2)
            y: 0
            width: 200
            height: 56
            radius: 28
            color: prompt.button_color

            UiText {
                anchors.centerIn: parent
                text: qsTr("Sign In")
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Theme.theme_color_deep_blue
            }

            // Hover from a handler: it follows items that appear or disappear under the pointer.
            HoverHandler { id: hover }
            MouseArea {
                id: touch
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: prompt.login_clicked()
            }
        }

        UiText {
            id: note
            x: 0
            y: 64
            width: stack.width
            text: qsTr("Sign in to your account to start recording")
            font.pixelSize: 12
            color: Theme.theme_color_grey
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
        }
    }
}
