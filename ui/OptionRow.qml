pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// Three choice tiles side by side from the left, for the values 0, 1 and 2; the rest of the
// row stays empty.
RowLayout {
    id: row
    property var texts: []
    property int current: -1
    // The tile of value 2 keeps its dark look in both themes.
    property bool last_always_dark: false
    // objectName of each tile: <tile_name>_<value>
    property string tile_name: "option"
    signal chosen(int value)

    spacing: 12
    Layout.fillWidth: true
    Layout.preferredHeight: 48
    Layout.minimumHeight: 48
    Layout.maximumHeight: 48

    Repeater {
        model: 3
        OptionButton {
            required property int index
            objectName: row.tile_name + "_" + index
            value: index
            text: row.texts[index] ?? ""
            current: row.current
            always_dark: row.last_always_dark && index === 2
            onClicked: row.chosen(index)
        }
    }
    Item { Layout.fillWidth: true }
}
