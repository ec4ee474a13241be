import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zyq.App

ColumnLayout {
    spacing: 16

    // Read by screen readers as a progress indicator without a label of its own: the title
    // beside it says what it waits for.
    Item {
        objectName: "busy_indicator"
        Layout.fillWidth: true
        Layout.preferredHeight: 64
        Accessible.role: Accessible.ProgressBar
        BusyIndicator {
            x: Math.round((parent.width - width) / 2)
            y: 0
            width: 48
            height: 48
            running: true
            Accessible.ignored: true
        }
    }

    UiText {
        Layout.fillWidth: true
        text: qsTr("Authenticating...")
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: Theme.theme_color_text
        horizontalAlignment: Text.AlignHCenter
    }

    UiText {
        Layout.fillWidth: true
        text: qsTr("Please complete sign-in in your browser")
        font.pixelSize: 14
        color: Theme.theme_color_grey
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}
