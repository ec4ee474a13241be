import QtQuick
import QtQuick.Controls

// A standard button whose action also runs from the keyboard (Space, Enter) and from an
// assistive technology's press action, exactly like a click: not while disabled.
Button {
    id: button
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
