import QtQuick
import Zyq.App

// What a press of the record button will do, or why it cannot be used.
Text {
    property bool is_recording: false
    property bool has_microphone: true

    // Left untranslated on purpose: it reads the same in every interface language.
    text: !has_microphone ? qsTr("No microphone found")
        : is_recording ? qsTr("Press to stop") : qsTr("Press to record")
    color: has_microphone ? Theme.theme_color_grey : Theme.theme_color_red
    font.pixelSize: 14
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
