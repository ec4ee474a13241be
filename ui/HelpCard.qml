import QtQuick
import QtQuick.Layouts
import Zyq.App

// One card of the help page: a soft shadow, the bordered rectangle, and a column with the
// card's heading above its body.
Item {
    id: card
    property alias heading: heading_text.text
    property alias heading_item: heading_text
    default property alias body: column.data

    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32

    CardShadow {
        card: frame
        x: frame.x + 4
        y: frame.y + 4
        radius: 8
        blur: 8
        color: "#10000000"
    }

    Rectangle {
        id: frame
        objectName: "card_frame"
        anchors.fill: parent
        radius: 8
        color: Theme.theme_color_surface
        border.width: 1
        border.color: Theme.theme_color_border
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        UiText {
            id: heading_text
            objectName: "card_heading"
            Layout.fillWidth: true
            Layout.minimumWidth: implicitWidth
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.theme_color_text
            wrapMode: Text.NoWrap
        }
    }
}
