import QtQuick
import QtQuick.Layouts
import Zyq.App

// A strip that tells the user a new interface language applies from the next start.
Rectangle {
    readonly property real min_width: Math.ceil(message.implicitWidth) + 24

    Layout.fillWidth: true
    implicitHeight: 32
    radius: 4
    color: Theme.theme_color_blue_inverse

    UiText {
        id: message
        objectName: "restart_message"
        x: 12
        height: 32
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Restart the app to apply the new language")
        font.pixelSize: 12
        color: Theme.theme_color_blue
    }
}
