pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// A drop-down of names (a list model's `display` role): a wheel step over the closed list
// picks the next or previous entry, and its natural width fits the longest name. The
// entries of the open list are as wide as the drop-down, with the names elided.
ComboBox {
    id: choice

    textRole: "display"
    Accessible.role: Accessible.ComboBox
    Accessible.name: displayText
    wheelEnabled: true
    implicitContentWidthPolicy: ComboBox.WidestText

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var model
        width: choice.width
        highlighted: choice.highlightedIndex === index
        text: model.display
        contentItem: UiText {
            text: entry.text
            color: entry.highlighted ? choice.palette.highlightedText : choice.palette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
