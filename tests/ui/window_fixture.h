#pragma once
// The real window, made and shown for each test and dropped after it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "window/app_window.h"
#include "window/translations.h"
#include "ui/item_tree.h"

namespace zyq::app::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = AppWindow::create();
        ASSERT_TRUE(made) << made.error().report();
        w = std::move(*made);
        ASSERT_TRUE(select_translation(""));
        win = w->window();
        before_show();
        ASSERT_TRUE(w->show());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    }
    void TearDown() override {
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)select_translation("");
    }
    // What a test wants set before the window first shows (its size, its theme).
    virtual void before_show() {}

    QQuickItem* item(const char* name) { return find_item(win->contentItem(), name); }
    // Lays out and renders one frame; returns it.
    virtual QImage frame() {
        QCoreApplication::processEvents();
        QImage img = win->grabWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return img;
    }
    QPoint centre(QQuickItem* it) { return scene_rect(it).center().toPoint(); }
    // The item with the keyboard focus, or null; its objectName (else its class), or "".
    QQuickItem* focused() {
        QQuickItem* it = win->activeFocusItem();
        return it == win->contentItem() ? nullptr : it;
    }
    QString focused_name() {
        QQuickItem* it = focused();
        return !it ? QString() : it->objectName().isEmpty() ? it->metaObject()->className() : it->objectName();
    }
    void click(QQuickItem* it) {
        ASSERT_NE(it, nullptr);
        frame();
        QTest::mouseClick(win, Qt::LeftButton, {}, centre(it));
    }

    std::unique_ptr<AppWindow> w;
    QQuickWindow* win = nullptr;
};

}  // namespace zyq::app::test
