import QtQuick
import Zyq.App

Rectangle {
    width: 1
    height: 40
    color: Theme.theme_color_border
}
