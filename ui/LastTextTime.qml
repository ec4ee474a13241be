import QtQuick
import Zyq.App

// The local time of the last recognised text, after a bullet.
UiText {
    property string time: ""

    text: "• " + time
    color: Theme.is_dark ? "#b39e9e9e" : "#b3757575"
    font.pixelSize: 12
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
}
