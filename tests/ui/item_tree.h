#pragma once
// Reading the window's item tree in tests. QObject::findChild misses what Loader and Repeater
// make, so these walk childItems().

#include <QQuickItem>
#include <QRectF>
#include <QStringList>

namespace zyq::app::test {

// The first item at or under `root` with this objectName.
inline QQuickItem* find_item(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_item(child, name)) return found;
    return nullptr;
}

// The first text element at or under `root`.
inline QQuickItem* find_text(QQuickItem* root) {
    if (!root) return nullptr;
    if (root->inherits("QQuickText")) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_text(child)) return found;
    return nullptr;
}

// The texts of the visible text elements under `root`, in tree (painting) order.
inline void collect_texts(QQuickItem* root, QStringList& out) {
    if (!root || !root->isVisible()) return;
    if (root->inherits("QQuickText")) out << root->property("text").toString();
    for (QQuickItem* child : root->childItems()) collect_texts(child, out);
}

// A view's scroll bar ("vertical" or "horizontal") as the user sees it: there and drawn. A
// bar shown only while scrolling is there but its handle is transparent.
inline bool scroll_bar_shown(QQuickItem* view, const char* which) {
    for (QObject* child : view->children()) {
        if (!child->inherits("QQuickScrollBarAttached")) continue;
        auto* bar = child->property(which).value<QQuickItem*>();
        if (!bar || !bar->isVisible()) return false;
        auto* handle = bar->property("contentItem").value<QQuickItem*>();
        return handle && handle->opacity() > 0;
    }
    return false;
}

inline QRectF scene_rect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

}  // namespace zyq::app::test
