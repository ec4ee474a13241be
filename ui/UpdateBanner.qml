import QtQuick
import Zyq.App

// A newer version is available: its number and a Download button.
Rectangle {
    id: banner
    implicitHeight: 44
    color: Theme.theme_color_primary

    Row {
        x: 16
        height: 44
        spacing: 8

        UiText {
            anchors.verticalCenter: parent.verticalCenter
            text: "ℹ"
            font.pixelSize: 16
            color: Theme.theme_color_deep_blue
        }
        UiText {
            objectName: "update_message"
            height: 44
            verticalAlignment: Text.AlignVCenter
            // Joined as is: no space after the "v", the version untouched.
            text: qsTr("Update available: v") + AppWindow.update_version
            font.pixelSize: 14
            color: Theme.theme_color_deep_blue
        }
    }

    Rectangle {
        objectName: "download_button"
        x: banner.width - 116
        y: 6
        width: 100
        height: 32
        radius: 6
        color: Theme.theme_color_deep_blue

        UiText {
            anchors.centerIn: parent
            text: qsTr("Download")
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.theme_color_primary
        }
        MouseArea {
            anchors.fill: parent
            onClicked: AppWindow.invoke_update_download()
        }
    }
}
