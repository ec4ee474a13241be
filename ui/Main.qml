import QtQuick
import QtQuick.Layouts
import Zyq.App

// The main window: header, navigation strip, update-banner slot, content area and status
// bar, then the two overlays. Later siblings paint over earlier ones and get the pointer
// first. Every layer exists only while its condition holds (a Loader is created when its
// condition turns true and destroyed when it turns false).
Window {
    id: root
    width: 580
    height: 700
    minimumWidth: 580
    minimumHeight: 600
    title: "ZYQ - Voice To Text"
    color: Theme.theme_color_background

    ColumnLayout {
        id: main_column
        objectName: "main_column"
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: header
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            color: Theme.theme_color_primary

            Rectangle {
                id: logo_plate
                objectName: "logo_plate"
                x: 20
                y: 6
                width: 100
                height: 40
                radius: 10
                color: Theme.theme_color_deep_blue

                Image {
                    objectName: "logo"
                    x: 10
                    y: 8
                    width: 80
                    height: 24
                    sourceSize: Qt.size(80, 24)
                    fillMode: Image.PreserveAspectFit
                    source: Theme.is_dark ? "images/logo-dark.svg" : "images/logo-light.svg"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ""
                }
            }

            Loader {
                id: user_badge_layer
                objectName: "user_badge_layer"
                active: AppWindow.is_logged_in
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Component { UserBadge {} }
            }
        }

        NavigationBar {
            id: navigation_bar
            objectName: "navigation_bar"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            active_page: AppWindow.current_page
            onPage_selected: (page) => {
                AppWindow.current_page = page
                AppWindow.invoke_navigate(page)
            }
        }

        Loader {
            id: update_banner_layer
            objectName: "update_banner_layer"
            active: AppWindow.update_available
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            sourceComponent: Component { UpdateBanner {} }
        }

        Rectangle {
            id: content_area
            objectName: "content_area"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.theme_color_panel
            clip: true

            Loader {
                objectName: "dashboard_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "dashboard"
                sourceComponent: Component { DashboardPage {} }
            }
            Loader {
                objectName: "templates_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "templates"
                sourceComponent: Component { TemplatesPage {} }
            }
            Loader {
                objectName: "settings_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "settings"
                sourceComponent: Component { SettingsPage {} }
            }
            Loader {
                objectName: "help_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "help"
                sourceComponent: Component { HelpPage {} }
            }
        }

        Rectangle {
            id: status_bar
            objectName: "status_bar"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            color: Theme.theme_color_surface

            UiText {
                objectName: "status_line"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: AppWindow.status_text
                font.pixelSize: 12
                color: Theme.theme_color_grey
                wrapMode: Text.NoWrap
                elide: Text.ElideNone
            }

            Loader {
                objectName: "recording_indicator_layer"
                active: AppWindow.is_recording
                anchors.right: parent.right
                anchors.rightMargin: 16
                height: 36
                sourceComponent: Component { RecordingIndicator {} }
            }
        }
    }

    Loader {
        objectName: "warning_layer"
        anchors.fill: parent
        active: AppWindow.show_forgotten_warning
        sourceComponent: Component {
            ForgottenRecordingWarning {
                onContinue_clicked: AppWindow.invoke_warning_continue()
                onStop_clicked: AppWindow.invoke_warning_stop()
                onDismiss_clicked: AppWindow.invoke_dismiss_warning()
            }
        }
    }

    Loader {
        objectName: "login_layer"
        anchors.fill: parent
        active: AppWindow.login_state !== 0
        sourceComponent: Component { LoginModal {} }
    }
}
