pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zyq.App

// The picker's popup: a search field over the list of languages. A new instance is made at
// every opening of the language button and destroyed when it closes. Its height is fixed when
// it opens; a search only shortens the list inside it. Every language has a row of its own,
// made when the list is shown, not only the rows in view.
Popup {
    id: popup

    // The button that opened it, and what it shows: the languages, the search result, the
    // search text and the chosen code. Edits of the search and chosen rows go back as signals.
    required property Item button
    property var languages: []
    property var filtered_languages: []
    property string search_text: ""
    property string selected_code: ""
    signal search_edited(string text)
    signal row_chosen(string code, string name, int index)

    // The list shown: every language while the search text is empty, else the search result.
    readonly property var rows: search_text === "" ? languages : filtered_languages
    readonly property int row_count: list.count
    // Measured from the names, which is cheaper than asking every row.
    readonly property real widest_row: {
        let widest = 0
        const model = rows
        for (let i = 0; model && i < model.count; ++i)
            widest = Math.max(widest, row_metrics.advanceWidth(model.name_at(i)))
        return Math.ceil(widest) + 24
    }

    FontMetrics {
        id: row_metrics
        font.pixelSize: 13
    }

    function listHeight(n) {
        return n <= 0 ? 0 : Math.min(34 * n - 2, 210)
    }

    x: 0
    y: 40
    width: 200
    padding: 0
    // Only a press outside closes it: it handles no key.
    closePolicy: Popup.CloseOnPressOutside
    onClosed: destroy()

    background: Item {
        objectName: "language_popup"
        CardShadow {
            x: 0
            y: 2
            width: parent.width
            height: parent.height
            radius: 4
            blur: 8
            color: "#40000000"
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: Theme.theme_color_panel
            border.width: 1
            border.color: Theme.theme_color_border
        }
    }

    // The search field over the list, in the popup's own content item.
    Rectangle {
        id: search_box
        x: 4
        y: 4
        width: 192
        height: 32
        radius: 4
        color: Theme.theme_color_surface
        border.width: 1
        border.color: Theme.theme_color_border

        TextField {
            id: search_field
            objectName: "language_search"
            x: 4
            y: 2
            width: 184
            height: 28
            placeholderText: qsTr("Type to search...")
            text: popup.search_text
            onTextEdited: popup.search_edited(text)
            TextContextMenu { target: search_field }
        }
    }

    Flickable {
        id: list
        objectName: "language_list"
        readonly property alias count: rows_repeater.count
        x: 4
        y: 40
        width: 192
        height: popup.listHeight(count)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded
        // Rows are as wide as the widest name needs, at least the viewport.
        contentWidth: Math.max(width, popup.widest_row)
        contentHeight: Math.max(height, column.height)
        // A bar shows whenever there are more rows or wider names than the list shows.
        // Bars only for the pointer: the popup exposes its rows' texts and the search field alone.
        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            Accessible.ignored: true
        }
        ScrollBar.horizontal: ScrollBar {
            policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            Accessible.ignored: true
        }

        Column {
            id: column
            width: list.contentWidth
            spacing: 2
            Repeater {
                id: rows_repeater
                model: popup.rows
                delegate: LanguagePopupRow {
                    width: column.width
                    is_selected: code === popup.selected_code
                    onClicked: popup.row_chosen(code, name, index)
                }
            }
        }
    }
}
