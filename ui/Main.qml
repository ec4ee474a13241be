import QtQuick
import QtQuick.Layouts
import Zyq.App

// The main window: header, navigation strip, update-banner slot, content area and status
// bar, then the two overlays, the sign-in modal over the forgotten-recording warning. Later
// siblings paint over earlier ones and get the pointer first; an overlay takes it only on its
// controls, and a press elsewhere on it reaches what lies beneath (the warning's controls
// under the modal too). Every layer exists only while its condition holds (a Loader is created
// when its condition turns true and destroyed when it turns false).
Window {
    id: root
    width: 580
    height: 700
    minimumWidth: 580
    minimumHeight: 600
    title: "ZYQ - Voice To Text"
    color: Theme.theme_color_background

    // The standard controls (drop-down, check boxes, buttons, text fields, scroll bars, popups)
    // take their colours from the window's palette, bound here so that every control follows
    // the dark flag from its first frame and at every change, pages and popups made later too.
    // The text roles are set per group: a disabled control's text is faded.
    palette.window: Theme.palette_window
    palette.base: Theme.palette_base
    palette.alternateBase: Theme.palette_alternate_base
    palette.button: Theme.palette_button
    palette.brightText: Theme.palette_bright_text
    palette.highlight: Theme.palette_highlight
    palette.highlightedText: Theme.palette_highlighted_text
    palette.light: Theme.palette_light
    palette.midlight: Theme.palette_midlight
    palette.mid: Theme.palette_mid
    palette.dark: Theme.palette_dark
    palette.shadow: Theme.palette_shadow
    palette.link: Theme.palette_link
    palette.linkVisited: Theme.palette_link_visited
    palette.toolTipBase: Theme.palette_tool_tip_base
    palette.toolTipText: Theme.palette_tool_tip_text
    palette.placeholderText: Theme.palette_placeholder_text
    palette.active.windowText: Theme.palette_window_text
    palette.inactive.windowText: Theme.palette_window_text
    palette.disabled.windowText: Theme.palette_disabled_text
    palette.active.text: Theme.palette_text
    palette.inactive.text: Theme.palette_text
    palette.disabled.text: Theme.palette_disabled_text
    palette.active.buttonText: Theme.palette_button_text
    palette.inactive.buttonText: Theme.palette_button_text
    palette.disabled.buttonText: Theme.palette_disabled_text

    readonly property bool login_shown: AppWindow.login_state !== 0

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
                    sourceSize.width: 80
                    sourceSize.height: 24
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
            source: "UpdateBanner.qml"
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
                source: "TemplatesPage.qml"
            }
            Loader {
                objectName: "settings_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "settings"
                source: "SettingsPage.qml"
            }
            Loader {
                objectName: "help_layer"
                anchors.fill: parent
                active: AppWindow.current_page === "help"
                source: "HelpPage.qml"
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
                source: "RecordingIndicator.qml"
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
        active: root.login_shown
        source: "LoginModal.qml"
    }
}
