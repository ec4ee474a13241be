import QtQuick
import Zyq.App

// A fixed line: it names Ctrl+F11 whatever toggle hotkey is registered.
UiText {
    text: qsTr("Hotkey: Ctrl+F11")
    color: Theme.transparent(Theme.theme_color_grey, 0.3)
    font.pixelSize: 12
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    wrapMode: Text.NoWrap
}
