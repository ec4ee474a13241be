import QtQuick
import QtQuick.Layouts
import Zyq.App

// A 32-high strip with a centred text; a click anywhere in it is its action. It is a button
// named by its text for screen readers and the keyboard: its press action, Space and Enter
// do what the click does.
Item {
    id: strip
    property alias text: label.text
    property alias font_size: label.font.pixelSize
    signal clicked()

    Layout.fillWidth: true
    Layout.preferredHeight: 32
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: if (strip.enabled) strip.clicked()
    activeFocusOnTab: true
    Keys.onPressed: (event) => { if (ring.activates(event)) strip.clicked() }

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

    // Inside the strip: the card's edge is close by.
    FocusRing { id: ring; outset: -1; control_radius: 4 }
}
