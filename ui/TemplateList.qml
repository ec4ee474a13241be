pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The scrolling column of template rows, one per row of `templates`, 52 high and 8 apart.
// The content is as tall as the rows need and as wide as the widest row's minimum, or the
// list itself when that is wider.
ScrollView {
    id: list
    objectName: "template_list"

    // A model of TemplateItem rows: roles shortcut, expansion, enabled.
    property var templates

    signal toggle_template(int index)
    signal remove_template(int index)

    readonly property int row_count: rows.count
    readonly property real column_minimum_width: {
        let widest = 0
        for (let i = 0; i < rows.count; ++i) {
            const r = rows.itemAt(i)
            if (r) widest = Math.max(widest, r.minimum_width)
        }
        return widest
    }

    // A screen reader finds the rows' texts alone: the view itself would be an unnamed panel.
    Accessible.ignored: true

    implicitWidth: 50
    implicitHeight: 50
    // The bars lie over the content, so the visible area is the view's own size.
    contentWidth: Math.max(width, column_minimum_width)
    contentHeight: row_count > 0 ? row_count * 52 + (row_count - 1) * 8 : 0
    // The style's bars, placed as the style places them, but left out of what screen readers
    // read: the list gives them its rows' texts alone.
    ScrollBar.vertical: ScrollBar {
        parent: list
        x: list.mirrored ? 0 : list.width - width
        y: list.topPadding
        height: list.availableHeight
        active: list.ScrollBar.horizontal.active
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        Accessible.ignored: true
    }
    ScrollBar.horizontal: ScrollBar {
        parent: list
        x: list.leftPadding
        y: list.height - height
        width: list.availableWidth
        active: list.ScrollBar.vertical.active
        policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        Accessible.ignored: true
    }

    Column {
        objectName: "template_column"
        width: list.contentWidth
        spacing: 8

        Repeater {
            id: rows
            model: list.templates
            delegate: TemplateRow {
                required property var model
                width: list.contentWidth
                template: ({ shortcut: model.shortcut, expansion: model.expansion, enabled: model.enabled })
                onToggle_template: (i) => list.toggle_template(i)
                onRemove_template: (i) => list.remove_template(i)
            }
        }
    }
}
