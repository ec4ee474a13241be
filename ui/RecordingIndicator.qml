import QtQuick
import Zyq.App

// A steady red dot and "Recording..." while a recording runs.
Row {
    height: 36
    spacing: 8

    Item {
        width: 18
        height: 36
        Rectangle {
            objectName: "recording_dot"
            x: 4
            y: 13
            width: 10
            height: 10
            radius: 5
            color: Theme.theme_color_red
        }
    }

    UiText {
        height: 36
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Recording...")
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: Theme.theme_color_red
    }
}
