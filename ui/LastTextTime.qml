import QtQuick
import Zyq.App

// The local time of the last recognised text, after a bullet. Opaque grey: faded, it would
// not stand out enough from the card.
UiText {
    property string time: ""

    text: "• " + time
    color: Theme.theme_color_grey
    font.pixelSize: 12
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
}
