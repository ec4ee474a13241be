import QtQuick
import QtQuick.Layouts
import Zyq.App

// One section card of the settings page: a soft shadow, a rounded bordered rectangle and a
// column (padding 16, spacing 12) that starts with the title; the card's own children follow
// the title in that column.
Item {
    id: card
    property alias title: title_text.text
    default property alias content: column.data
    // The widest minimum of the card's content below the title.
    property real content_min_width: 0
    // The height the title may take beyond its natural one, when the card shares out extra
    // height; its natural height for the card's own sums.
    property real title_extra_height: 0
    readonly property real title_height: title_text.implicitHeight
    readonly property real min_width: Math.ceil(Math.max(title_text.implicitWidth, content_min_width)) + 32

    Layout.fillWidth: true
    Layout.minimumHeight: implicitHeight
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
        border.width: 1
        border.color: Theme.theme_color_border
        color: Theme.theme_color_surface
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        height: card.height - 32
        spacing: 12

        UiText {
            id: title_text
            objectName: "card_title"
            Layout.fillWidth: true
            Layout.fillHeight: card.title_extra_height > 0
            Layout.maximumHeight: implicitHeight + card.title_extra_height
            font.pixelSize: 16
            font.weight: 600
            color: Theme.theme_color_text
        }
    }
}
