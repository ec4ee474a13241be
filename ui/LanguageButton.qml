pragma ComponentBehavior: Bound
import QtQuick
import Zyq.App

// The button that shows the chosen recognition language and opens the searchable picker.
Item {
    id: button

    property var languages: []
    property var filtered_languages: []
    property string selected_code: ""
    property string selected_name: ""
    property string search_text: ""
    signal search_changed(string query)
    signal row_chosen(string code, string name, int index)

    // The popup opened last, until a choice or the next opening forgets it.
    property var open_popup: null

    function open() {
        search_text = ""
        search_changed("")
        const popup = popupComponent.createObject(button, { button: button })
            as LanguagePopup
        if (open_popup)
            open_popup.close()
        popup.height = 44 + popup.listHeight(popup.row_count)
        popup.open()
        open_popup = popup
    }

    // A row was pressed in the open popup.
    function choose(code, name, index) {
        row_chosen(code, name, index)
        if (open_popup) {
            open_popup.close()
            open_popup = null
        }
        search_text = ""
    }

    width: 200
    height: 36

    Component {
        id: popupComponent
        LanguagePopup {
            id: made
            languages: button.languages
            filtered_languages: button.filtered_languages
            search_text: button.search_text
            selected_code: button.selected_code
            onSearch_edited: (text) => {
                button.search_text = text
                button.search_changed(text)
            }
            onRow_chosen: (code, name, index) => button.choose(code, name, index)
            onClosed: if (button.open_popup === made) button.open_popup = null
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: Theme.theme_color_surface
        border.width: 1
        border.color: hover.hovered ? Theme.theme_color_primary : Theme.theme_color_border

        UiText {
            objectName: "language_name"
            x: 12
            width: 152
            height: 36
            text: button.selected_name !== "" ? button.selected_name : qsTr("Select language...")
            color: button.selected_name !== "" ? Theme.theme_color_text : Theme.theme_color_grey
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
        }

        Item {
            x: 168
            width: 24
            height: 36
            UiText {
                objectName: "language_arrow"
                anchors.centerIn: parent
                text: "▼"
                font.pixelSize: 10
                color: Theme.theme_color_grey
            }
        }

        // Hover from a handler: it follows items that appear or disappear under the pointer.
        HoverHandler { id: hover }
        MouseArea {
            id: touch
            anchors.fill: parent
            onClicked: button.open()
        }
    }
}
