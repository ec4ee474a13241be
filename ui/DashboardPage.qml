import QtQuick
import QtQuick.Controls
import Zyq.App

// The main page: the language card, the record column and the last-text card in one column
// that scrolls only when the window is smaller than the column's minimum size.
Rectangle {
    id: page
    objectName: "dashboard_page"

    // Inputs, each following the window property of the same name.
    property bool is_logged_in: AppWindow.is_logged_in
    property bool is_recording: AppWindow.is_recording
    property bool has_microphone: AppWindow.has_microphone
    property string last_text: AppWindow.last_text
    property string last_text_time: AppWindow.last_text_time
    property var all_languages: AppWindow.all_languages
    property var filtered_languages: AppWindow.filtered_languages
    property var recent_languages: AppWindow.recent_languages
    property string selected_language: AppWindow.selected_language
    property string selected_language_name: AppWindow.selected_language_name

    signal toggle_recording()
    signal login_clicked()
    signal copy_text()
    signal language_search_changed(string query)
    signal language_selected(string code)
    // Declared and forwarded, though no element of the page fires it.
    signal language_combo_selected(int index)

    onToggle_recording: AppWindow.invoke_toggle_recording()
    onLogin_clicked: AppWindow.invoke_login_clicked()
    onCopy_text: AppWindow.invoke_copy_text()
    onLanguage_search_changed: (query) => AppWindow.invoke_language_search_changed(query)
    onLanguage_selected: (code) => AppWindow.invoke_language_selected(code)
    onLanguage_combo_selected: (index) => AppWindow.invoke_language_combo_selected(index)

    color: Theme.theme_color_panel

    // The record column's elements at their natural sizes, 16 apart.
    readonly property real record_column_height: is_logged_in
        ? 72 + 16 + implicitHeightOf(caption_loader) + 16 + implicitHeightOf(hint_loader)
        : implicitHeightOf(prompt_loader)
    readonly property real record_column_min_width: is_logged_in
        ? Math.max(72, implicitWidthOf(caption_loader), implicitWidthOf(hint_loader))
        : implicitWidthOf(prompt_loader)
    // The content column's minimum size: below it the page scrolls.
    readonly property real column_min_width: 32 + Math.max(
        language_label.implicitWidth + selector.implicitWidth + 24,
        record_column_min_width,
        last_card.minimum_width)
    readonly property real column_min_height: 16 + 56 + 16 + record_column_height + 16 + 140 + 16

    function implicitHeightOf(loader) { return loader.item ? loader.item.implicitHeight : 0 }
    function implicitWidthOf(loader) { return loader.item ? loader.item.implicitWidth : 0 }

    Flickable {
        id: scroll
        objectName: "dashboard_scroll"
        anchors.fill: parent
        contentWidth: Math.max(width, page.column_min_width)
        contentHeight: Math.max(height, page.column_min_height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // A bar shows whenever there is more to see, not only while scrolling.
        ScrollBar.vertical: ScrollBar {
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            policy: scroll.contentWidth > scroll.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Item {
            id: column
            width: scroll.contentWidth
            height: scroll.contentHeight

            // Language card
            Item {
                id: language_card
                objectName: "language_card"
                x: 16
                y: 16
                width: column.width - 32
                height: 56

                CardShadow {
                    x: 4
                    y: 4
                    width: parent.width
                    height: parent.height
                    radius: 8
                    blur: 8
                    color: "#10000000"
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Theme.theme_color_surface
                    border.width: 1
                    border.color: Theme.theme_color_border

                    UiText {
                        id: language_label
                        x: 8
                        y: 8
                        height: 40
                        text: qsTr("Language:")
                        font.pixelSize: 14
                        color: Theme.theme_color_grey
                        verticalAlignment: Text.AlignVCenter
                    }

                    LanguageSelector {
                        id: selector
                        objectName: "language_selector"
                        x: language_label.x + language_label.width + 8
                        y: 8
                        languages: page.all_languages
                        filtered_languages: page.filtered_languages
                        recent_languages: page.recent_languages
                        window_code: page.selected_language
                        selected_name: page.selected_language_name
                        // The selector's index and the window's are one value, kept by the
                        // window: a choice on the page writes it there.
                        selected_index: AppWindow.selected_language_index
                        onIndex_chosen: (index) => AppWindow.selected_language_index = index
                        onSearch_changed: (query) => page.language_search_changed(query)
                        onLanguage_chosen: (code) => page.language_selected(code)
                    }
                }
            }

            // Record column: the sign-in prompt, or the button with its caption and hint.
            Item {
                id: record_column
                objectName: "record_column"
                x: 16
                y: 88
                width: column.width - 32
                height: page.record_column_height

                Loader {
                    id: prompt_loader
                    active: !page.is_logged_in
                    width: parent.width
                    height: parent.height
                    sourceComponent: SignInPrompt { objectName: "sign_in_prompt" }
                }
                Connections {
                    target: prompt_loader.item
                    function onLogin_clicked() { page.login_clicked() }
                }
                Loader {
                    id: button_loader
                    active: page.is_logged_in
                    y: 0
                    width: parent.width
                    height: 72
                    // The state comes from the window itself: set after creation, it would
                    // animate the button from its defaults.
                    sourceComponent: RecordButton {
                        objectName: "record_button"
                        recording: AppWindow.is_recording
                        has_microphone: AppWindow.has_microphone
                    }
                }
                Connections {
                    target: button_loader.item
                    function onClicked() { page.toggle_recording() }
                }
                Loader {
                    id: caption_loader
                    active: page.is_logged_in
                    y: 88
                    width: parent.width
                    sourceComponent: RecordButtonCaption { objectName: "record_caption" }
                }
                Binding { target: caption_loader.item; property: "is_recording"; value: page.is_recording }
                Binding { target: caption_loader.item; property: "has_microphone"; value: page.has_microphone }
                Loader {
                    id: hint_loader
                    active: page.is_logged_in
                    y: 88 + page.implicitHeightOf(caption_loader) + 16
                    width: parent.width
                    sourceComponent: HotkeyHint { objectName: "hotkey_hint" }
                }
            }

            LastTextCard {
                id: last_card
                objectName: "last_text_card"
                x: 16
                y: record_column.y + record_column.height + 16
                width: column.width - 32
                height: Math.max(140, column.height - y - 16)
                last_text: page.last_text
                last_text_time: page.last_text_time
                onCopy_text: page.copy_text()
            }
        }
    }
}
