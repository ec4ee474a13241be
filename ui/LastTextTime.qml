import QtQuick
import Zyq.App

// The local time of the last recognised text, after a bullet.
Text {
    property string time: ""

    text: "• " + time
    color: Theme.is_dark ? "#b39e9e9e" : "#b3757575"
    font.pixelSize: 12
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
