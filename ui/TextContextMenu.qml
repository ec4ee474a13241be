import QtQuick
import QtQuick.Controls
import Zyq.App

// The standard text menu on a right-click, which Qt Quick's text controls lack.
// Cut and Paste are off where the text is read-only. The menu is made when it is asked for.
MouseArea {
    id: area

    required property Item target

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
                enabled: !area.target.readOnly && area.target.selectedText.length > 0
                onTriggered: area.target.cut()
            }
            MenuItem {
                text: qsTr("Copy")
                enabled: area.target.selectedText.length > 0
                onTriggered: area.target.copy()
            }
            MenuItem {
                text: qsTr("Paste")
                enabled: !area.target.readOnly && area.target.canPaste
                onTriggered: area.target.paste()
            }
            MenuItem {
                text: qsTr("Select All")
                enabled: area.target.length > 0
                onTriggered: area.target.selectAll()
            }
        }
    }
}
