import QtQuick
import QtQuick.Layouts
import Zyq.App

ColumnLayout {
    spacing: 16

    UiText {
        Layout.fillWidth: true
        text: "⚠️"
        font.family: "Noto Color Emoji"
        font.pixelSize: 40
        horizontalAlignment: Text.AlignHCenter
    }

    UiText {
        Layout.fillWidth: true
        text: qsTr("Could not open browser")
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: Theme.theme_color_text
        horizontalAlignment: Text.AlignHCenter
    }

    UiText {
        Layout.fillWidth: true
        text: qsTr("Use one of the options below to sign in:")
        font.pixelSize: 14
        color: Theme.theme_color_grey
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}
