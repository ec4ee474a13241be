// The desktop's dark-mode preference against a settings portal on a private session bus: the
// answers a portal can give, no portal, a portal that never answers, and the window's theme
// following the desktop at start-up and on the poll's 101st tick.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "app/build_app.h"
#include "window/desktop_dark.h"
#include "window/theme.h"
#include "log_capture.h"
#include "support/session_bus.h"

namespace zyq::testing {
namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNotFound = QStringLiteral("org.freedesktop.portal.Error.NotFound");

QVariant wrapped(QVariant v, int times) {
    for (int i = 0; i < times; ++i) v = QVariant::fromValue(QDBusVariant(v));
    return v;
}

// The desktop side: org.freedesktop.portal.Settings on its own connection and thread, so it
// answers while the test's own thread waits. It knows the one setting the program asks for,
// and answers as the test last told it: a reply with the given arguments, an error, or never.
class FakePortal : public QDBusVirtualObject {
public:
    struct Behaviour {
        QVariantList reply;         // the reply's arguments
        QString error;              // an error reply instead, when not empty
        bool never_answer = false;  // keep the call unanswered

        static Behaviour reply_with(QVariantList args) {
            Behaviour b;
            b.reply = std::move(args);
            return b;
        }
        static Behaviour error_named(QString name) {
            Behaviour b;
            b.error = std::move(name);
            return b;
        }
        static Behaviour silent() {
            Behaviour b;
            b.never_answer = true;
            return b;
        }
    };

    explicit FakePortal(const QString& address)
        : conn_(QDBusConnection::connectToBus(address, QStringLiteral("portal"))) {
        conn_.registerVirtualObject(kPortalPath, this);
        moveToThread(&thread_);
        thread_.start();
    }

    bool connected() const { return conn_.isConnected(); }
    void set(Behaviour b) {
        std::lock_guard l(mutex_);
        behaviour_ = std::move(b);
    }
    // Owns the portal's well-known name, or gives it up.
    bool set_present(bool present) {
        return present ? conn_.registerService(kPortalName) : conn_.unregisterService(kPortalName);
    }
    int color_scheme_reads() const { return reads_; }
    // Returns once the portal has handled every call this process sent it before.
    void sync() {
        auto ping = QDBusMessage::createMethodCall(kPortalName, kPortalPath, kSettings, QStringLiteral("Read"));
        ping << QStringLiteral("test") << QStringLiteral("ping");
        QDBusConnection::sessionBus().call(ping, QDBus::Block, 5000);
    }

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\"><method name=\"Read\">"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"v\" direction=\"out\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& conn) override {
        if (msg.interface() != kSettings || msg.member() != QStringLiteral("Read")) return false;
        const QVariantList args = msg.arguments();
        if (args.size() != 2 || args[0].toString() != QStringLiteral("org.freedesktop.appearance") ||
            args[1].toString() != QStringLiteral("color-scheme")) {
            conn.send(msg.createErrorReply(kNotFound,
                                           QStringLiteral("Requested setting not found")));
            return true;
        }
        ++reads_;
        Behaviour b;
        {
            std::lock_guard l(mutex_);
            b = behaviour_;
        }
        if (b.never_answer)
            unanswered_.push_back(msg);
        else if (!b.error.isEmpty())
            conn.send(msg.createErrorReply(b.error, QStringLiteral("refused")));
        else
            conn.send(msg.createReply(b.reply));
        return true;
    }

private:
    QDBusConnection conn_;
    QThread thread_;
    std::mutex mutex_;
    Behaviour behaviour_;
    std::atomic<int> reads_{0};
    std::vector<QDBusMessage> unanswered_;
};

// One bus and one portal for the process: Qt connects to the session bus once per process.
FakePortal& portal() {
    static FakePortal* p = [] {
        static SessionBus bus;
        EXPECT_FALSE(bus.address().isEmpty());
        // Before anything of Qt's reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        auto* made = new FakePortal(bus.address());
        EXPECT_TRUE(made->connected());
        EXPECT_TRUE(made->set_present(true));
        return made;
    }();
    return *p;
}

FakePortal::Behaviour scheme(uint value, int wraps = 2) {
    return FakePortal::Behaviour::reply_with({wrapped(value, wraps)});
}

// Runs the event loop until pred holds or the limit passes.
bool run_until(const std::function<bool()>& pred, int limit_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// Asks once and waits in the event loop for the answer.
std::optional<bool> ask() {
    QObject context;
    std::optional<bool> answer;
    app::query_desktop_dark(&context, [&](bool dark) { answer = dark; });
    EXPECT_FALSE(answer.has_value()) << "answered before the event loop ran";
    run_until([&] { return answer.has_value(); });
    return answer;
}

TEST(DesktopDark, PortalAnswers) {
    FakePortal& p = portal();
    using Behaviour = FakePortal::Behaviour;
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool present;
        bool dark;
    };
    const Case cases[] = {
        {"prefer dark, wrapped twice as Read answers", scheme(1), true, true},
        {"prefer dark, wrapped once", scheme(1, 1), true, true},
        {"no preference", scheme(0), true, false},
        {"prefer light", scheme(2), true, false},
        {"prefer light, wrapped once", scheme(2, 1), true, false},
        {"an unknown value", scheme(7), true, false},
        {"a text instead of a number", Behaviour::reply_with({wrapped(QStringLiteral("1"), 2)}), true, false},
        {"a bool instead of a number", Behaviour::reply_with({wrapped(true, 2)}), true, false},
        {"a bare number, not in a variant", Behaviour::reply_with({QVariant(uint(1))}), true, false},
        {"an empty reply", Behaviour::reply_with({}), true, false},
        {"no such setting", Behaviour::error_named(kNotFound), true, false},
        {"no portal on the bus", scheme(1), false, false},
    };
    for (const auto& c : cases) {
        p.set(c.behaviour);
        ASSERT_TRUE(p.set_present(c.present)) << c.what;
        const int reads = p.color_scheme_reads();
        const auto answer = ask();
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(*answer, c.dark) << c.what;
        if (c.present) {
            EXPECT_EQ(p.color_scheme_reads(), reads + 1) << c.what;
        }
    }
    ASSERT_TRUE(p.set_present(true));
}

TEST(DesktopDark, HungPortalLeavesTheEventLoopRunningAndAnswersNotDark) {
    FakePortal& p = portal();
    p.set(FakePortal::Behaviour::silent());
    const int reads = p.color_scheme_reads();

    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QElapsedTimer since;
    since.start();
    QObject context;
    std::optional<bool> answer;
    int ticks_at_answer = -1;
    qint64 answered_after = -1;
    app::query_desktop_dark(&context, [&](bool dark) {
        answer = dark;
        ticks_at_answer = ticks;
        answered_after = since.elapsed();
    });
    ASSERT_FALSE(answer.has_value());
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }, app::kPortalTimeoutMs + 15000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(p.color_scheme_reads(), reads + 1) << "the call did not reach the portal";
    // The answer is the timeout's, and the UI thread went on running while it waited.
    EXPECT_GE(answered_after, app::kPortalTimeoutMs - 250);
    EXPECT_GE(ticks_at_answer, 5);

    // A portal that answers again is heard again.
    p.set(scheme(1));
    EXPECT_EQ(ask(), std::optional<bool>(true));
}

// The start-up's wait: a prompt answer has run when the call returns; a portal that keeps
// its answer holds the caller for the wait only, and its answer (the call's time-out) still
// comes later.
TEST(DesktopDark, StartUpWaitsForAPromptAnswerOnly) {
    FakePortal& p = portal();
    QObject context;
    std::optional<bool> answer;
    p.set(scheme(1));
    app::query_desktop_dark_waiting(&context, [&](bool dark) { answer = dark; }, 60000);
    EXPECT_EQ(answer, std::optional<bool>(true));

    answer.reset();
    p.set(FakePortal::Behaviour::silent());
    const int reads = p.color_scheme_reads();
    app::query_desktop_dark_waiting(&context, [&](bool dark) { answer = dark; }, app::kFirstAnswerWaitMs);
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }, app::kPortalTimeoutMs + 15000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(p.color_scheme_reads(), reads + 1);
    p.set(scheme(1));
}

// The real wiring on the real window object: the theme follows the desktop at start-up, and a
// change of the desktop's preference reaches it on the poll's 101st tick, not before.
TEST(DesktopDark, WindowThemeFollowsTheDesktop) {
    FakePortal& p = portal();
    auto& log = LogCapture::install();
    log.clear();
    p.set(scheme(1));
    auto made = app::AppWindow::create();
    ASSERT_TRUE(made) << made.error().report();
    auto window = std::move(*made);
    app::Theme& theme = window->theme();
    auto wired = app::wire_up_app(*window, app::SettingsRecord(settings::AppSettings{}), true);
    ASSERT_TRUE(wired) << wired.error().report();
    auto run = std::move(*wired);
    // The ticks are counted by hand below.
    run->timer->stop();
    ASSERT_EQ(theme.theme_choice(), int(app::ThemeChoice::System));

    // Applied during the wiring, before the window is first shown: no event loop ran since.
    EXPECT_TRUE(theme.desktop_prefers_dark());
    EXPECT_TRUE(theme.is_dark());
    EXPECT_EQ(theme.theme_color_background(), QColor::fromRgba(0xFF121212));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(log.has("System dark mode detected: true"));

    p.set(scheme(0));
    const int reads = p.color_scheme_reads();
    for (uint32_t i = 0; i < app::kDarkCheckTicks; ++i) run->controller->poll();
    p.sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.color_scheme_reads(), reads) << "asked before the 101st tick";
    EXPECT_TRUE(theme.is_dark());

    run->controller->poll();
    ASSERT_TRUE(run_until([&] { return !theme.desktop_prefers_dark(); }));
    EXPECT_EQ(p.color_scheme_reads(), reads + 1);
    EXPECT_FALSE(theme.is_dark());
    EXPECT_EQ(theme.theme_color_background(), QColor::fromRgba(0xFFFAFAFA));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::WindowText), QColor::fromRgba(0xE6000000));
    EXPECT_TRUE(log.has("System dark mode changed: false"));

    run.reset();
}

}  // namespace
}  // namespace zyq::testing
