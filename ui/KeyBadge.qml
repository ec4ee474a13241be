import QtQuick
import QtQuick.Layouts
import Zyq.App

// A key combination in a rounded box: as wide as its text, at least 100, and 32 high.
Rectangle {
    id: badge
    property alias text: caption.text

    Layout.minimumWidth: 100
    Layout.preferredWidth: Math.max(100, caption.implicitWidth)
    Layout.preferredHeight: 32
    Layout.maximumHeight: 32
    Layout.alignment: Qt.AlignTop
    implicitWidth: Math.max(100, caption.implicitWidth)
    implicitHeight: 32
    radius: 4
    color: Theme.theme_color_panel

    UiText {
        id: caption
        objectName: "key_caption"
        x: Math.round((badge.width - implicitWidth) / 2)
        y: Math.round((32 - implicitHeight) / 2)
        font.pixelSize: 14
        color: Theme.theme_color_text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
