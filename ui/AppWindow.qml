import QtQuick

Window {
    id: root
    width: 480
    height: 640
    title: "ZYQ - Voice To Text"
}
