import QtQuick
import QtQuick.Layouts
import Zyq.App

// A 1 px line between two rows of a card, at a fifth of the grey's strength.
Rectangle {
    Layout.fillWidth: true
    Layout.minimumHeight: 1
    Layout.maximumHeight: 1
    implicitHeight: 1
    color: Theme.theme_color_grey
    opacity: 0.2
}
