import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zyq.App

// The settings page: a scrolling column of cards. It owns no settings: every value lives in
// the window object and the page follows it; what the page edits it writes to the window
// itself, and every change leaves through a page callback forwarded to the window's callback
// of the same name. The theme tiles are the exception: they write Theme.theme_choice directly.
Rectangle {
    id: page

    // The window's values. The page never assigns them: a control's change goes to the
    // window (AppWindow.<name> = value) and comes back through these, so both sides hold one
    // value and no binding of the page or of its controls is overwritten.
    readonly property int selected_device_index: AppWindow.selected_device_index
    readonly property int silence_timeout_ms: AppWindow.silence_timeout_ms
    readonly property bool show_recognition_notifications: AppWindow.show_recognition_notifications
    readonly property bool auto_stop_enabled: AppWindow.auto_stop_enabled
    readonly property int ui_language: AppWindow.ui_language
    readonly property var audio_devices: AppWindow.audio_devices
    readonly property bool is_logged_in: AppWindow.is_logged_in
    readonly property string user_name: AppWindow.user_name
    readonly property string app_version: AppWindow.app_version

    // Set by the first choice of another interface language; lives as long as the page.
    property bool language_changed: false
    // What the pause slider shows: the stored value until the slider is first used, from then
    // on the slider's own for as long as the page lives (a click stores it as well).
    property int slider_value_ms: 0
    property bool slider_used: false
    readonly property int pause_value_ms: slider_used ? slider_value_ms : silence_timeout_ms

    signal audio_device_changed(int index)
    signal silence_timeout_changed(int milliseconds)
    signal ui_language_changed(int language)
    signal settings_changed()
    signal logout_clicked()

    onAudio_device_changed: (index) => AppWindow.invoke_audio_device_changed(index)
    onSilence_timeout_changed: (milliseconds) => AppWindow.invoke_silence_timeout_changed(milliseconds)
    onUi_language_changed: (language) => AppWindow.invoke_ui_language_changed(language)
    onSettings_changed: AppWindow.invoke_settings_changed()
    onLogout_clicked: AppWindow.invoke_logout_clicked()

    function show_pause(ms) {
        slider_value_ms = ms
        slider_used = true
    }

    function choose_language(value) {
        if (ui_language !== value) language_changed = true
        AppWindow.ui_language = value
        ui_language_changed(value)
    }

    // Seconds in the fewest digits that read back as the same single-precision number.
    function seconds_text(ms) {
        const n = ms / 1000
        if (Math.abs(n) >= 16777216) return String(n)
        const f = Math.fround(n)
        for (let digits = 1; digits <= 9; ++digits) {
            const s = parseFloat(f.toPrecision(digits))
            if (Math.fround(s) === f) return String(s)
        }
        return String(f)
    }

    color: Theme.theme_color_panel

    ScrollView {
        id: scroll
        objectName: "settings_scroll"
        anchors.fill: parent
        // The column keeps its minimum size: below it the page scrolls instead.
        contentWidth: Math.max(page.width, column_min_width)
        contentHeight: Math.max(page.height, column.implicitHeight + 48)
        // A bar shows whenever there is more to see, not only while scrolling.
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: contentWidth > width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        readonly property real column_min_width:
            Math.max(audio_card.min_width, speech_card.min_width, hotkey_card.min_width,
                     appearance_card.min_width, language_card.min_width,
                     account_layer.item ? (account_layer.item as AccountSection).min_width : 0,
                     notifications_card.min_width, Math.ceil(footer.implicitWidth)) + 48

        ColumnLayout {
            id: column
            objectName: "settings_column"
            x: 24
            y: 24
            width: scroll.contentWidth - 48
            height: scroll.contentHeight - 48
            spacing: 20

            SettingsCard {
                id: audio_card
                objectName: "audio_card"
                title: qsTr("Audio settings")
                content_min_width: 100 + 12 + 160

                // Start-aligned: the label's 100, then the drop-down at 112 with its natural
                // width (at least 160), capped by what the row leaves.
                Item {
                    id: microphone_row
                    objectName: "microphone_row"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(32, microphone.implicitHeight, microphone_label.implicitHeight)

                    UiText {
                        id: microphone_label
                        objectName: "microphone_label"
                        width: 100
                        height: microphone_row.height
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Microphone:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                    }
                    DeviceChoice {
                        id: microphone
                        objectName: "microphone_choice"
                        x: 112
                        // Its natural width fits the longest device name; the row caps it.
                        width: Math.min(Math.max(160, implicitWidth), Math.max(160, microphone_row.width - 112))
                        height: microphone_row.height
                        model: page.audio_devices
                        currentIndex: page.selected_device_index
                        // A new device list resets the list's index: show the window's again.
                        onModelChanged: currentIndex = Qt.binding(() => page.selected_device_index)
                        onActivated: {
                            AppWindow.selected_device_index = currentIndex
                            page.audio_device_changed(currentIndex)
                        }
                    }
                }
            }

            SettingsCard {
                id: speech_card
                objectName: "speech_card"
                title: qsTr("Speech recognition")
                content_min_width: Math.max(140 + 12 + Math.max(70, pause_value.implicitWidth),
                                            scale_low.implicitWidth + scale_high.implicitWidth + 16)

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    RowLayout {
                        objectName: "pause_value_row"
                        Layout.fillWidth: true
                        spacing: 12
                        UiText {
                            objectName: "pause_label"
                            Layout.fillHeight: true
                            Layout.minimumWidth: 140
                            Layout.preferredWidth: 140
                            Layout.maximumWidth: 140
                            verticalAlignment: Text.AlignVCenter
                            text: qsTr("Pause tolerance:")
                            font.pixelSize: 14
                            color: Theme.theme_color_grey
                        }
                        UiText {
                            id: pause_value
                            objectName: "pause_value"
                            Layout.fillHeight: true
                            Layout.minimumWidth: Math.max(70, implicitWidth)
                            verticalAlignment: Text.AlignVCenter
                            text: page.seconds_text(page.pause_value_ms) + " " + qsTr("sec")
                            font.pixelSize: 14
                            font.weight: 500
                            color: Theme.theme_color_text
                        }
                        Item { Layout.fillWidth: true }
                    }
                    RowLayout {
                        objectName: "pause_scale_row"
                        Layout.fillWidth: true
                        spacing: 8
                        UiText {
                            id: scale_low
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignVCenter
                            text: "0.1"
                            font.pixelSize: 12
                            color: Theme.theme_color_grey
                        }
                        PauseSlider {
                            id: pause_slider
                            objectName: "pause_slider"
                            value_ms: page.pause_value_ms
                            onMoved: (value) => page.show_pause(value)
                            onCommitted: (value) => {
                                page.show_pause(value)
                                AppWindow.silence_timeout_ms = value
                                page.silence_timeout_changed(value)
                            }
                        }
                        UiText {
                            id: scale_high
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignVCenter
                            text: "5"
                            font.pixelSize: 12
                            color: Theme.theme_color_grey
                        }
                    }
                    NoteText {
                        text: qsTr("Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.")
                    }
                }
            }

            SettingsCard {
                id: hotkey_card
                objectName: "hotkey_card"
                title: qsTr("Hotkey")
                // The labels' column is 140 whatever they measure: a longer label runs on past it.
                content_min_width: 152 + Math.max(toggle_badge.implicitWidth, sentence_badge.implicitWidth)

                RowLayout {
                    objectName: "toggle_row"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    Layout.maximumHeight: 32
                    spacing: 12
                    UiText {
                        id: toggle_label
                        objectName: "toggle_label"
                        Layout.fillHeight: true
                        Layout.minimumWidth: 140
                        Layout.preferredWidth: 140
                        Layout.maximumWidth: 140
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Toggle recording:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                    }
                    KeyBadge { id: toggle_badge; objectName: "toggle_badge"; text: "Ctrl + F11" }
                    Item { Layout.fillWidth: true }
                }
                RowLayout {
                    objectName: "sentence_row"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    Layout.maximumHeight: 32
                    spacing: 12
                    UiText {
                        id: sentence_label
                        objectName: "sentence_label"
                        Layout.fillHeight: true
                        Layout.minimumWidth: 140
                        Layout.preferredWidth: 140
                        Layout.maximumWidth: 140
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("End sentence:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                    }
                    KeyBadge { id: sentence_badge; objectName: "sentence_badge"; text: "Ctrl + F10" }
                    Item { Layout.fillWidth: true }
                }
                NoteText {
                    text: qsTr("End sentence forces immediate transcription without waiting for pause.")
                }
            }

            SettingsCard {
                id: appearance_card
                objectName: "appearance_card"
                title: qsTr("Appearance")
                content_min_width: 264

                OptionRow {
                    tile_name: "theme_option"
                    texts: [qsTr("System"), qsTr("Light"), qsTr("Dark")]
                    current: Theme.theme_choice
                    last_always_dark: true
                    onChosen: (value) => Theme.theme_choice = value
                }
            }

            SettingsCard {
                id: language_card
                objectName: "language_card"
                title: qsTr("Interface language")
                content_min_width: Math.max(264, restart_notice_layer.item ? (restart_notice_layer.item as LanguageRestartNotice).min_width : 0)

                OptionRow {
                    tile_name: "language_option"
                    texts: [qsTr("Auto"), "Русский", "English"]
                    current: page.ui_language
                    onChosen: (value) => page.choose_language(value)
                }
                Loader {
                    id: restart_notice_layer
                    objectName: "restart_notice_layer"
                    active: page.language_changed
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    Layout.minimumHeight: 32
                    Layout.maximumHeight: 32
                    sourceComponent: Component { LanguageRestartNotice {} }
                }
            }

            Loader {
                id: account_layer
                objectName: "account_layer"
                active: page.is_logged_in
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
                Layout.minimumHeight: item ? (item as Item).implicitHeight : 0
                sourceComponent: Component { AccountSection {} }
            }
            Binding { target: account_layer.item; property: "user_name"; value: page.user_name }
            Connections {
                target: account_layer.item
                function onLogout_clicked() { page.logout_clicked() }
            }

            SettingsCard {
                id: notifications_card
                objectName: "notifications_card"
                title: qsTr("Notifications & Auto-Stop")
                // The one card that takes the height the column has to spare; inside it the
                // title, both rows and both notes share it equally (each may grow by one
                // share and no more), the divider stays 1 high.
                Layout.fillHeight: true
                readonly property real natural_height: title_height + notify_row.natural + notify_note.implicitHeight
                    + 1 + stop_row.natural + stop_note.implicitHeight + 5 * 12 + 32
                readonly property real extra_share: Math.max(0, height - natural_height) / 5
                title_extra_height: extra_share
                content_min_width: Math.max(Math.ceil(notify_label.implicitWidth) + 12 + Math.max(40, notify_box.implicitWidth),
                                            Math.ceil(stop_label.implicitWidth) + 12 + Math.max(40, stop_box.implicitWidth))

                RowLayout {
                    id: notify_row
                    objectName: "notify_row"
                    readonly property real natural: Math.max(20, notify_label.implicitHeight, notify_box.implicitHeight)
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: natural
                    Layout.maximumHeight: natural + notifications_card.extra_share
                    spacing: 12
                    UiText {
                        id: notify_label
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: Math.ceil(implicitWidth)
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Show recognition notifications:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                    }
                    OptionCheckBox {
                        id: notify_box
                        objectName: "notify_box"
                        checked: page.show_recognition_notifications
                        onToggled: {
                            AppWindow.show_recognition_notifications = checked
                            page.settings_changed()
                        }
                    }
                }
                NoteText {
                    id: notify_note
                    objectName: "notifications_note"
                    Layout.fillHeight: true
                    Layout.maximumHeight: implicitHeight + notifications_card.extra_share
                    text: qsTr("Desktop notification appears on each recognized text with duration.")
                }
                CardDivider { objectName: "notifications_divider" }
                RowLayout {
                    id: stop_row
                    objectName: "stop_row"
                    readonly property real natural: Math.max(20, stop_label.implicitHeight, stop_box.implicitHeight)
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: natural
                    Layout.maximumHeight: natural + notifications_card.extra_share
                    spacing: 12
                    UiText {
                        id: stop_label
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: Math.ceil(implicitWidth)
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Enable forgotten recording detection:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                    }
                    OptionCheckBox {
                        id: stop_box
                        objectName: "stop_box"
                        checked: page.auto_stop_enabled
                        onToggled: {
                            AppWindow.auto_stop_enabled = checked
                            page.settings_changed()
                        }
                    }
                }
                NoteText {
                    id: stop_note
                    objectName: "notifications_note"
                    Layout.fillHeight: true
                    Layout.maximumHeight: implicitHeight + notifications_card.extra_share
                    text: qsTr("Warns you before stopping when no meaningful speech is detected for extended periods.")
                }
            }

            VersionFooter {
                id: footer
                objectName: "version_footer"
                version: page.app_version
            }
        }
    }
}
