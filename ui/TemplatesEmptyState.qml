import QtQuick
import Zyq.App

// What the "Your templates" card shows while there are no templates: one grey italic line,
// centred, never wrapped or cut (on a narrow page it reaches past both edges alike).
Item {
    id: box
    objectName: "templates_empty_state"
    implicitWidth: message.implicitWidth
    implicitHeight: 80

    UiText {
        id: message
        objectName: "empty_message"
        x: (box.width - width) / 2
        y: (80 - height) / 2
        text: qsTr("No templates yet. Click \"+ Add template\" to create one.")
        font.pixelSize: 13
        font.italic: true
        color: Theme.theme_color_grey
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        elide: Text.ElideNone
    }
}
