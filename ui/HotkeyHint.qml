import QtQuick
import Zyq.App

// A fixed line: it names Ctrl+F11 whatever toggle hotkey is registered.
UiText {
    text: qsTr("Hotkey: Ctrl+F11")
    color: Theme.is_dark ? "#b39e9e9e" : "#b3757575"
    font.pixelSize: 12
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    wrapMode: Text.NoWrap
}
