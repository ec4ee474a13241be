import QtQuick
import QtQuick.Layouts
import Zyq.App

// Accompanies a browser sign-in: waiting (state 1) or the browser did not open (state 2).
// It never shows the sign-in address.
CardOverlay {
    id: modal
    readonly property int state_value: AppWindow.login_state

    card_width: 420
    card_height: state_value === 1 ? 280 : 340
    padding: 32

    Loader {
        objectName: "login_waiting_slot"
        active: modal.state_value === 1
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
        sourceComponent: Component { LoginWaiting {} }
    }

    Loader {
        objectName: "browser_failed_slot"
        active: modal.state_value === 2
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
        sourceComponent: Component { BrowserOpenFailed {} }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        UiButton {
            objectName: "open_browser_button"
            text: qsTr("Open browser manually")
            highlighted: modal.state_value === 2
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            onClicked: AppWindow.invoke_open_browser_manually()
        }
        UiButton {
            objectName: "copy_url_button"
            text: qsTr("Copy URL to clipboard")
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            onClicked: AppWindow.invoke_copy_login_url()
        }
    }

    ClickStrip {
        objectName: "cancel_strip"
        text: qsTr("Cancel")
        font_size: 14
        onClicked: AppWindow.invoke_login_cancelled()
    }
}
