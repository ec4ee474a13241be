import QtQuick
import Zyq.App

// What a press of the record button will do, or why it cannot be used.
UiText {
    property bool is_recording: false
    property bool has_microphone: true

    // "No microphone found" has no translation: it reads the same in every language.
    text: !has_microphone ? qsTr("No microphone found")
        : is_recording ? qsTr("Press to stop") : qsTr("Press to record")
    color: has_microphone ? Theme.theme_color_grey : Theme.theme_color_red
    font.pixelSize: 14
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    wrapMode: Text.NoWrap
}
