pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The standard text menu on a right-click, which Qt Quick's text controls lack.
// Cut and Paste are off where the text is read-only. The menu is made when it is asked for.
MouseArea {
    id: area

    required property Item target
    // A TextInput or a TextEdit: both have the editing calls below, which no common type declares.
    readonly property var editor: target

    parent: target
    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    cursorShape: Qt.IBeamCursor
    onPressed: (mouse) => {
        target.forceActiveFocus()
        const menu = menuComponent.createObject(area)
        menu.closed.connect(menu.destroy)
        menu.popup(area, mouse.x, mouse.y)
    }

    Component {
        id: menuComponent
        Menu {
            objectName: "text_context_menu"
            MenuItem {
                text: qsTr("Cut")
                enabled: !area.editor.readOnly && area.editor.selectedText.length > 0
                onTriggered: area.editor.cut()
            }
            MenuItem {
                text: qsTr("Copy")
                enabled: area.editor.selectedText.length > 0
                onTriggered: area.editor.copy()
            }
            MenuItem {
                text: qsTr("Paste")
                enabled: !area.editor.readOnly && area.editor.canPaste
                onTriggered: area.editor.paste()
            }
            MenuItem {
                text: qsTr("Select All")
                enabled: area.editor.length > 0
                onTriggered: area.editor.selectAll()
            }
        }
    }
}
