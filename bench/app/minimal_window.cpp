// The floor of the start-up benchmark: the smallest Qt Quick program with a window of the
// program's size, in the same style, with a label, a button and a text field.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 580
    height: 700
    visible: true
    title: "Minimal window"
    Column {
        anchors.centerIn: parent
        spacing: 8
        Label { text: "Language:" }
        Button { text: "Record" }
        TextField { placeholderText: "Text" }
    }
}
)");
    if (engine.rootObjects().isEmpty()) return 1;
    return app.exec();
}
