import QtQuick
import Zyq.App

// A text of the window: plain text only (data from servers and the hub must never render as
// markup or load images), readable by screen readers with the text it shows, and drawn in
// the style's default text colour unless it sets its own.
Text {
    textFormat: Text.PlainText
    color: Theme.is_dark ? "#ffffff" : "#e6000000"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
