import QtQuick
import QtQuick.Layouts
import Zyq.App

// An explanatory note under a card's rows, wrapped to the card's width.
UiText {
    Layout.fillWidth: true
    Layout.minimumWidth: 0
    wrapMode: Text.WordWrap
    font.pixelSize: 12
    color: Theme.theme_color_grey
}
