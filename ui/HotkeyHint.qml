import QtQuick
import Zyq.App

// A fixed line: it names Ctrl+F11 whatever toggle hotkey is registered. Opaque grey: faded,
// it would not stand out enough from the page.
UiText {
    text: qsTr("Hotkey: Ctrl+F11")
    color: Theme.theme_color_grey
    font.pixelSize: 12
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    wrapMode: Text.NoWrap
}
