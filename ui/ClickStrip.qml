import QtQuick
import QtQuick.Layouts
import Zyq.App

// A 32-high strip with a centred text; a click anywhere in it is its action. Pointer only:
// it takes no keyboard focus, and screen readers see its text.
Item {
    id: strip
    property alias text: label.text
    property alias font_size: label.font.pixelSize
    signal clicked()

    Layout.fillWidth: true
    Layout.preferredHeight: 32
    implicitHeight: 32

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: strip.clicked()
    }

    UiText {
        id: label
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Theme.theme_color_grey
    }
}
