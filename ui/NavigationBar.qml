import QtQuick
import Zyq.App

// The navigation strip: three entries; the one whose page is `active_page` looks selected.
Rectangle {
    id: bar
    property string active_page: "dashboard"
    signal page_selected(string page)

    implicitHeight: 56
    color: Theme.theme_color_panel

    Rectangle {
        y: 55
        width: bar.width
        height: 1
        color: Theme.theme_color_border
    }

    Row {
        x: 16
        y: 8
        spacing: 8

        NavigationEntry {
            objectName: "nav_dashboard"
            label: qsTr("Dashboard")
            selected: bar.active_page === "dashboard"
            onClicked: bar.page_selected("dashboard")
        }
        NavigationEntry {
            objectName: "nav_settings"
            label: qsTr("Settings")
            selected: bar.active_page === "settings"
            onClicked: bar.page_selected("settings")
        }
        NavigationEntry {
            objectName: "nav_help"
            label: qsTr("Help")
            selected: bar.active_page === "help"
            onClicked: bar.page_selected("help")
        }
    }
}
