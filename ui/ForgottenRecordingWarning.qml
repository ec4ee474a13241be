import QtQuick
import QtQuick.Layouts
import Zyq.App

// Asks what to do with a recording that seems forgotten, and stops it when the countdown
// reaches 0 as "Stop Now" would: a forgotten microphone must not stay live.
CardOverlay {
    id: warning
    signal continue_clicked()
    signal stop_clicked()
    signal dismiss_clicked()

    // Seconds left; starts from, and restarts at, every new AppWindow.warning_countdown.
    readonly property int start_value: AppWindow.warning_countdown
    property int remaining: start_value
    onStart_valueChanged: {
        remaining = start_value
        countdown.restart()
    }

    card_width: 450
    card_height: 300
    padding: 24
    center_content: false

    Timer {
        id: countdown
        objectName: "countdown_timer"
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            if (warning.remaining > 0) warning.remaining -= 1
            if (warning.remaining <= 0) {
                stop()
                warning.stop_clicked()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        UiText {
            Layout.alignment: Qt.AlignTop
            text: "⚠️"
            font.family: "Noto Color Emoji"
            font.pixelSize: 32
        }
        UiText {
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Recording might be forgotten")
            font.pixelSize: 18
            font.weight: Font.Bold
            color: Theme.theme_color_text
        }
    }

    UiText {
        Layout.fillWidth: true
        text: qsTr("No meaningful speech detected. Recording will stop automatically in:")
        font.pixelSize: 14
        color: Theme.theme_color_grey
        wrapMode: Text.WordWrap
    }

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 80
        UiText {
            objectName: "countdown_text"
            anchors.centerIn: parent
            text: warning.remaining + " " + qsTr("seconds")
            font.pixelSize: 48
            font.weight: Font.Bold
            color: Theme.theme_color_primary
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        UiButton {
            objectName: "continue_button"
            text: qsTr("Continue Recording")
            highlighted: true
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.minimumHeight: 32
            onClicked: warning.continue_clicked()
        }
        UiButton {
            objectName: "stop_button"
            text: qsTr("Stop Now")
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.minimumHeight: 32
            onClicked: warning.stop_clicked()
        }
    }

    ClickStrip {
        objectName: "dismiss_strip"
        text: qsTr("Dismiss this warning")
        font_size: 12
        onClicked: warning.dismiss_clicked()
    }
}
