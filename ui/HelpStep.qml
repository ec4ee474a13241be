import QtQuick
import QtQuick.Layouts
import Zyq.App

// A numbered step of the help page: the round number badge, then the instruction on one
// line, centred on the row's height.
RowLayout {
    id: step
    property string number
    property alias text: instruction.text

    // The text keeps its natural width and the rest of the row stays empty after it: the gap
    // before the text is its margin, so the empty end cell adds no spacing to the row.
    spacing: 0

    Rectangle {
        objectName: "step_badge"
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        radius: 14
        color: Theme.theme_color_primary

        UiText {
            objectName: "step_number"
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            text: step.number
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.theme_color_deep_blue
        }
    }

    UiText {
        id: instruction
        objectName: "step_text"
        Layout.leftMargin: 8
        Layout.fillHeight: true
        Layout.minimumWidth: implicitWidth
        Layout.minimumHeight: implicitHeight
        font.pixelSize: 14
        color: Theme.theme_color_grey
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }

    Item { Layout.fillWidth: true }
}
