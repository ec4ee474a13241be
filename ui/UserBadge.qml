import QtQuick
import Zyq.App

// The signed-in user: a fixed "U" avatar and the name, cut short with an ellipsis when it
// would be wider than max_width leaves.
Row {
    id: badge
    property real max_width: Infinity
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
        width: Math.max(0, Math.min(Math.ceil(implicitWidth), badge.max_width - 28 - badge.spacing))
        height: badge.height
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        text: AppWindow.user_name
        font.pixelSize: 14
        color: Theme.theme_color_deep_blue
    }
}
