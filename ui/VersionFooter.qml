import QtQuick
import QtQuick.Layouts
import Zyq.App

// The brand and the running version, centred at the foot of the settings column.
UiText {
    property string version
    Layout.fillWidth: true
    text: "ZYQ.PRO v" + version
    font.pixelSize: 11
    color: Theme.theme_color_grey
    horizontalAlignment: Text.AlignHCenter
}
