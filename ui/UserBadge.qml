import QtQuick
import Zyq.App

// The signed-in user: a fixed "U" avatar and the name as given, at its natural width: never
// shortened, so a long one reaches left over the header.
Row {
    id: badge
    spacing: 8
    height: Math.max(28, name_text.implicitHeight)

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        radius: 14
        color: Theme.theme_color_deep_blue

        UiText {
            anchors.centerIn: parent
            text: "U"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.theme_color_primary
        }
    }

    UiText {
        id: name_text
        objectName: "user_name"
        height: badge.height
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        text: AppWindow.user_name
        font.pixelSize: 14
        color: Theme.theme_color_deep_blue
    }
}
