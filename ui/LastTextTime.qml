import QtQuick
import Zyq.App

// The local time of the last recognised text, after a bullet.
UiText {
    property string time: ""

    text: "• " + time
    color: Theme.transparent(Theme.theme_color_grey, 0.3)
    font.pixelSize: 12
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
}
