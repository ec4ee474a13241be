#pragma once
// The real window with its dashboard, driven through the window object as the controller
// would drive it.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"

// Readable failures for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace zyq::app::test {

// The fallback language list the controller uses when the web API fails.
inline QList<LanguageItem> fallback_languages() {
    return {{"ru-RU", "Russian (Russia)"},
            {"en-US", "English (US)"},
            {"en-GB", "English (UK)"},
            {"de-DE", "German (Germany)"},
            {"fr-FR", "French (France)"}};
}

class DashboardFixture : public ::testing::Test {
protected:
    // Window size and the page area it leaves: header 52, navigation 56, status bar 36.
    static constexpr int kWidth = 580;
    static constexpr int kChrome = 52 + 56 + 36;

    void SetUp() override {
        auto made = AppWindow::create();
        ASSERT_TRUE(made) << made.error().full();
        app = std::move(made).value();
        ASSERT_TRUE(select_translation("en"));
        window = app->window();
        window->resize(kWidth, 600);
        ASSERT_TRUE(app->show());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override {
        app.reset();
        (void)select_translation("en");
    }

    void resize(int height) {
        window->resize(kWidth, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page() && int(page()->height()) == height - kChrome; }));
    }

    // Items by objectName anywhere in the window, popups included, in tree order.
    std::vector<QQuickItem*> items(const QString& name) const {
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (it->objectName() == name) found.push_back(it);
            for (auto* child : it->childItems()) walk(child);
        };
        walk(window->contentItem());
        return found;
    }
    QQuickItem* item(const QString& name) const {
        auto all = items(name);
        return all.empty() ? nullptr : all.front();
    }
    QQuickItem* page() const { return item("dashboard_page"); }

    // Positioners place their children while the next frame is prepared.
    void settle() {
        QSignalSpy frame(window, &QQuickWindow::frameSwapped);
        window->update();
        frame.wait(2000);
    }

    // An item's rectangle in page coordinates.
    QRectF in_page(QQuickItem* it) const {
        return it->mapRectToItem(page(), QRectF(0, 0, it->width(), it->height()));
    }
    QPointF centre_in_window(QQuickItem* it) const {
        return it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    }

    void click(QQuickItem* it) {
        settle();
        click_at(centre_in_window(it).toPoint());
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    }
    void click_at(QPoint p) {
        QTest::mouseMove(window, p);
        QTest::mouseClick(window, Qt::LeftButton, {}, p);
    }

    QImage grab() const { return window->grabWindow(); }
    QColor pixel(QPointF scene_point) const { return grab().pixelColor(scene_point.toPoint()); }
    // Waits for an animated colour to settle on the expected one, then compares.
    ::testing::AssertionResult pixel_becomes(QPointF p, QColor expected, int tolerance = 2) {
        QColor last;
        auto close = [&] {
            last = pixel(p);
            return std::abs(last.red() - expected.red()) <= tolerance &&
                   std::abs(last.green() - expected.green()) <= tolerance &&
                   std::abs(last.blue() - expected.blue()) <= tolerance;
        };
        if (QTest::qWaitFor(close, 20000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel at " << p.x() << "," << p.y() << " is "
                                             << last.name().toStdString() << ", expected "
                                             << expected.name().toStdString();
    }

    std::unique_ptr<AppWindow> app;
    QQuickWindow* window = nullptr;
};

// A colour with alpha drawn over an opaque background.
inline QColor over(QColor top, QColor below) {
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                  mix(top.blue(), below.blue()));
}

}  // namespace zyq::app::test
