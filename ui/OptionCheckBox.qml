import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A standard check box without a text of its own (its label is the text beside it), at its
// natural width but at least 40. An assistive technology's press or toggle action toggles it
// exactly like a click: the state flips first, then toggled fires.
CheckBox {
    id: box
    Layout.fillHeight: true
    Layout.preferredWidth: Math.max(40, implicitWidth)
    Accessible.name: ""
    Accessible.onPressAction: activate()
    Accessible.onToggleAction: activate()

    function activate() {
        box.toggle()
        box.toggled()
    }
}
