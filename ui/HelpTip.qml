import QtQuick
import QtQuick.Layouts
import Zyq.App

// A tip of the help page: grey, wrapped at word boundaries to the card's width.
UiText {
    objectName: "tip"
    Layout.fillWidth: true
    // Wraps instead of widening the page.
    Layout.preferredWidth: 0
    font.pixelSize: 12
    color: Theme.theme_color_grey
    wrapMode: Text.WordWrap
}
