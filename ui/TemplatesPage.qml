import QtQuick
import QtQuick.Layouts
import Zyq.App

// The phrase-templates page: header with the add button, a card that explains templates and
// the "Your templates" card with the list, or the empty state while there are none. No
// navigation leads here; the window shows it when current_page is "templates".
Rectangle {
    id: page
    objectName: "templates_page"
    color: Theme.theme_color_panel

    property var templates: AppWindow.templates
    readonly property int row_count: templates ? templates.count : 0
    readonly property bool no_rows: row_count === 0
    readonly property bool has_rows: row_count > 0

    function remove_template(index) { AppWindow.invoke_remove_template(index) }
    function toggle_template(index) { AppWindow.invoke_toggle_template(index) }

    ColumnLayout {
        id: page_column
        objectName: "templates_column"
        x: 24
        y: 24
        width: page.width - 48
        height: page.height - 48
        spacing: 20

        RowLayout {
            objectName: "templates_header"
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 0

            UiText {
                objectName: "templates_title"
                Layout.fillHeight: true
                Layout.minimumWidth: implicitWidth
                text: qsTr("Phrase templates")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.theme_color_text
                verticalAlignment: Text.AlignVCenter
            }

            Item { Layout.fillWidth: true }

            UiButton {
                objectName: "add_template_button"
                Layout.fillHeight: true
                Layout.minimumWidth: Math.max(32, implicitWidth)
                Layout.minimumHeight: Math.max(32, implicitHeight)
                text: qsTr("+ Add template")
                // Collecting a new template is not offered yet.
                onClicked: {}
            }
        }

        Rectangle {
            objectName: "explanation_card"
            Layout.fillWidth: true
            Layout.preferredHeight: explanation_column.implicitHeight + 32
            radius: 8
            color: Theme.theme_color_surface

            ColumnLayout {
                id: explanation_column
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8

                UiText {
                    objectName: "explanation_heading"
                    Layout.fillWidth: true
                    text: qsTr("How templates work")
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.theme_color_text
                }
                UiText {
                    objectName: "explanation"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    text: qsTr("Enter a shortcut (e.g., \"ty\") and press Ctrl to expand it into a full phrase (e.g., \"Thank you!\").")
                    font.pixelSize: 13
                    color: Theme.theme_color_grey
                    wrapMode: Text.WordWrap
                }
            }
        }

        Rectangle {
            objectName: "list_card"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: Theme.theme_color_surface

            ColumnLayout {
                x: 16
                y: 16
                width: parent.width - 32
                height: parent.height - 32
                spacing: 12

                // The list takes the card's spare height. Without it the heading takes it (a
                // text's height has no maximum, the empty state's is fixed), its line at the
                // top, and the empty state sits at the card's bottom.
                UiText {
                    objectName: "list_heading"
                    Layout.fillWidth: true
                    Layout.fillHeight: page.no_rows
                    text: qsTr("Your templates")
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.theme_color_text
                }

                Loader {
                    objectName: "empty_state_layer"
                    active: page.no_rows
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 80
                    sourceComponent: Component { TemplatesEmptyState {} }
                }

                Loader {
                    id: template_list_layer
                    objectName: "template_list_layer"
                    active: page.has_rows
                    visible: active
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 50
                    Layout.minimumHeight: 50
                    sourceComponent: Component { TemplateList {} }
                }
                Binding { target: template_list_layer.item; property: "templates"; value: page.templates }
                Connections {
                    target: template_list_layer.item
                    function onToggle_template(i) { page.toggle_template(i) }
                    function onRemove_template(i) { page.remove_template(i) }
                }
            }
        }
    }
}
