import QtQuick
import QtQuick.Layouts
import Zyq.App

// Who is signed in, and the way out. A card of its own look: no border and no shadow. The
// user's name is never shortened: a long one widens the card's minimum instead.
Rectangle {
    id: section
    property string user_name
    signal logout_clicked()
    readonly property real min_width:
        Math.max(Math.ceil(title.implicitWidth),
                 Math.ceil(label.implicitWidth) + Math.ceil(name.implicitWidth)
                 + Math.max(32, Math.ceil(logout.implicitWidth)) + 24) + 32

    implicitHeight: column.implicitHeight + 32
    radius: 8
    color: Theme.theme_color_surface

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: section.width - 32
        height: section.height - 32
        spacing: 12

        UiText {
            id: title
            objectName: "account_title"
            Layout.fillWidth: true
            text: qsTr("Account")
            font.pixelSize: 16
            font.weight: 600
            color: Theme.theme_color_text
        }
        RowLayout {
            objectName: "account_row"
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            spacing: 12

            UiText {
                id: label
                objectName: "account_label"
                Layout.fillHeight: true
                Layout.minimumWidth: Math.ceil(implicitWidth)
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Logged in as:")
                font.pixelSize: 14
                color: Theme.theme_color_grey
            }
            UiText {
                id: name
                objectName: "account_user_name"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: Math.ceil(implicitWidth)
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                text: section.user_name
                font.pixelSize: 14
                font.weight: 500
                color: Theme.theme_color_text
            }
            UiButton {
                id: logout
                objectName: "logout_button"
                Layout.fillHeight: true
                Layout.minimumWidth: Math.max(32, implicitWidth)
                text: qsTr("Logout")
                onClicked: section.logout_clicked()
            }
        }
    }
}
