pragma ComponentBehavior: Bound
import QtQuick

// The language card's row: the recent-language chips, a separator and the language button.
// A choice is kept here, so the row shows it at once, before the window answers; the
// properties the page binds are never assigned, so their bindings stay.
Item {
    id: selector

    property var languages: []
    property var filtered_languages: []
    property var recent_languages: []
    // The window's code; from the first choice in this page instance on, the chosen code
    // takes its place whatever the window answers.
    property string window_code: "ru-RU"
    property string chosen_code: ""
    property bool has_chosen_code: false
    readonly property string selected_code: has_chosen_code ? chosen_code : window_code
    // The window's name for the selected language.
    property string selected_name: ""
    // The window's index of the selected language: a row choice hands its index to the
    // window through index_chosen, and this follows.
    property int selected_index: 0
    signal search_changed(string query)
    signal index_chosen(int index)
    signal language_chosen(string code)
    // A row choice shows its own name at once; after a chip choice the button shows the
    // window's name again, which the window's answer sets to the chosen language (a chip
    // carries only the code).
    property string chosen_name: ""
    property bool shows_chosen_name: false
    readonly property string shown_name: shows_chosen_name ? chosen_name : selected_name

    // Padding 4 on each side around fixed-width cells.
    implicitWidth: row.implicitWidth + 8
    width: implicitWidth
    height: 40

    Row {
        id: row
        x: 4
        spacing: 8

        Repeater {
            id: chips
            model: selector.recent_languages
            delegate: RecentLanguageChip {
                objectName: "recent_chip"
                required property string display
                required property int index
                code: display
                chip_index: index
                is_selected: code === selector.selected_code
                onClicked: {
                    selector.chosen_code = code
                    selector.has_chosen_code = true
                    selector.shows_chosen_name = false
                    selector.language_chosen(code)
                }
            }
        }

        DashboardSeparator {
            objectName: "language_separator"
            visible: chips.count > 0
        }

        LanguageButton {
            id: language_button
            objectName: "language_button"
            languages: selector.languages
            filtered_languages: selector.filtered_languages
            selected_code: selector.selected_code
            selected_name: selector.shown_name
            onSearch_changed: (query) => selector.search_changed(query)
            onRow_chosen: (code, name, index) => {
                selector.chosen_code = code
                selector.has_chosen_code = true
                selector.chosen_name = name
                selector.shows_chosen_name = true
                selector.index_chosen(index)
                selector.language_chosen(code)
            }
        }
    }
}
