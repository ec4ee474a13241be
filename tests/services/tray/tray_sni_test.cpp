// The tray as a desktop's tray host sees it: a StatusNotifierItem on a private session bus,
// its dbusmenu read with GetLayout and clicked with Event, its tooltip and icon pixels.
#include <gmock/gmock.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <functional>
#include <mutex>

#include "services/tray/tray.h"
#include "support/log_capture.h"

using namespace zyq;
using namespace zyq::tray;
using zyq::testing::LogCapture;

// The desktop side that Qt looks for before it offers a tray: a StatusNotifierWatcher with a
// host registered. Its properties are Q_PROPERTYs so that introspection declares them.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const {
        std::lock_guard l(mutex_);
        return items_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        {
            std::lock_guard l(mutex_);
            items_ << service;
        }
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable std::mutex mutex_;
    QStringList items_;
};

namespace {

struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    QString shortcut_kind;
};

bool spin_until(const std::function<bool()>& done, int limit_ms = 10000) {
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class TraySni : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.setProgram("dbus-daemon");
        bus_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        bus_.start();
        ASSERT_TRUE(bus_.waitForStarted(5000));
        ASSERT_TRUE(bus_.waitForReadyRead(5000));
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Before anything of Qt's reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        host_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString(address), "host"));
        ASSERT_TRUE(host_->isConnected());
        ASSERT_TRUE(host_->registerObject("/StatusNotifierWatcher", &watcher_,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                              QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(host_->registerService("org.kde.StatusNotifierWatcher"));
        // Qt asks the watcher synchronously from this thread: it answers from its own.
        watcher_.moveToThread(&watcher_thread_);
        watcher_thread_.start();
        log_.clear();
    }

    void TearDown() override {
        tray_.reset();
        if (host_) host_->unregisterObject("/StatusNotifierWatcher");
        watcher_thread_.quit();
        watcher_thread_.wait();
        host_.reset();
        QDBusConnection::disconnectFromBus("host");
        bus_.kill();
        bus_.waitForFinished(5000);
    }

    // Creates the tray and waits until the watcher has heard of its item.
    void make_tray(bool english) {
        auto made = create_tray(english);
        ASSERT_TRUE(made.ok()) << made.error().full();
        tray_ = std::move(*made);
        ASSERT_TRUE(spin_until([&] { return !watcher_.items().isEmpty(); })) << "no StatusNotifierItem registered";
        item_service_ = watcher_.items().front();
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(item_service_, path, interface, method);
        m.setArguments(args);
        // Asynchronous: the item answers from this very thread.
        QDBusPendingCallWatcher pending(host_->asyncCall(m, 5000));
        spin_until([&] { return pending.isFinished(); });
        return pending.reply();
    }

    QVariant item_property(const QString& name) {
        QDBusMessage reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  {"org.kde.StatusNotifierItem", name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().isEmpty()) return {};
        return reply.arguments().front().value<QDBusVariant>().variant();
    }

    QString menu_path() { return item_property("Menu").value<QDBusObjectPath>().path(); }

    static void read_entries(const QDBusArgument& node, std::vector<MenuEntry>& out) {
        int id = 0;
        QVariantMap props;
        node.beginStructure();
        node >> id >> props;
        if (id != 0) {
            MenuEntry e;
            e.id = id;
            e.label = props.value("label").toString();
            e.enabled = props.value("enabled", true).toBool();
            e.shortcut_kind = props.contains("shortcut") ? "shortcut" : "";
            out.push_back(e);
        }
        node.beginArray();
        while (!node.atEnd()) {
            QDBusVariant child;
            node >> child;
            read_entries(child.variant().value<QDBusArgument>(), out);
        }
        node.endArray();
        node.endStructure();
    }

    std::vector<MenuEntry> menu_entries() {
        QDBusMessage reply = call(menu_path(), "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<MenuEntry> entries;
        if (reply.arguments().size() == 2) read_entries(reply.arguments()[1].value<QDBusArgument>(), entries);
        return entries;
    }

    QStringList labels() {
        QStringList out;
        for (const auto& e : menu_entries()) out << e.label;
        return out;
    }

    void click(int id) {
        QDBusMessage m = QDBusMessage::createMethodCall(item_service_, menu_path(), "com.canonical.dbusmenu", "Event");
        m.setArguments({id, QString("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        host_->asyncCall(m, 5000);
    }

    int id_of(const QString& label) {
        for (const auto& e : menu_entries())
            if (e.label == label) return e.id;
        ADD_FAILURE() << "no entry " << label.toStdString();
        return -1;
    }

    // The 16 x 16 image of IconPixmap, turned from big-endian ARGB into RGBA.
    std::vector<uint8_t> icon_rgba() {
        const QDBusArgument images = item_property("IconPixmap").value<QDBusArgument>();
        std::vector<uint8_t> rgba;
        images.beginArray();
        while (!images.atEnd()) {
            int w = 0, h = 0;
            QByteArray argb;
            images.beginStructure();
            images >> w >> h >> argb;
            images.endStructure();
            // Hosts pick the size they need; the 16 x 16 one is the image itself.
            if (w != 16 || h != 16 || argb.size() != 1024 || !rgba.empty()) continue;
            for (int i = 0; i < 1024; i += 4)
                rgba.insert(rgba.end(), {uint8_t(argb[i + 1]), uint8_t(argb[i + 2]), uint8_t(argb[i + 3]),
                                         uint8_t(argb[i])});
        }
        images.endArray();
        return rgba;
    }

    QString tooltip_title() {
        const QDBusArgument tip = item_property("ToolTip").value<QDBusArgument>();
        QString icon_name, title, text;
        tip.beginStructure();
        tip >> icon_name;
        tip.beginArray();
        while (!tip.atEnd()) {
            tip.beginStructure();
            int w, h;
            QByteArray data;
            tip >> w >> h >> data;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title;
    }

    std::vector<TrayCommand> drain() {
        std::vector<TrayCommand> out;
        while (auto c = tray_->commands().try_recv()) out.push_back(*c);
        return out;
    }

    QProcess bus_;
    std::unique_ptr<QDBusConnection> host_;
    QThread watcher_thread_;
    FakeWatcher watcher_;
    std::unique_ptr<TrayService> tray_;
    QString item_service_;
    LogCapture& log_ = LogCapture::install();
};

}  // namespace

TEST_F(TraySni, EnglishMenuIconAndActivations) {
    make_tray(true);
    EXPECT_EQ(log_.count("System tray initialized"), 1u);

    const auto entries = menu_entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(labels(), (QStringList{"Toggle Recording (Ctrl+F11)", "Show Window", "Settings", "Quit"}));
    for (const auto& e : entries) {
        EXPECT_TRUE(e.enabled) << e.label.toStdString();
        EXPECT_EQ(e.shortcut_kind, "") << e.label.toStdString();
    }
    EXPECT_EQ(tooltip_title(), "ZYQ - Voice to Text");

    EXPECT_EQ(icon_rgba(), make_tray_icon(false).rgba);
    set_tray_recording(*tray_, true);
    EXPECT_TRUE(spin_until([&] { return icon_rgba() == make_tray_icon(true).rgba; })) << "recording image";
    set_tray_recording(*tray_, false);
    EXPECT_TRUE(spin_until([&] { return icon_rgba() == make_tray_icon(false).rgba; })) << "idle image";

    // Two clicks in quick succession arrive as two commands, in order; an unknown entry sends nothing.
    const int show = id_of("Show Window"), quit = id_of("Quit"), toggle = id_of("Toggle Recording (Ctrl+F11)");
    click(show);
    click(99999);
    click(quit);
    std::vector<TrayCommand> got;
    ASSERT_TRUE(spin_until([&] {
        for (auto c : drain()) got.push_back(c);
        return got.size() >= 2;
    }));
    click(toggle);
    ASSERT_TRUE(spin_until([&] {
        for (auto c : drain()) got.push_back(c);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<TrayCommand>{TrayCommand::ShowWindow, TrayCommand::Quit, TrayCommand::ToggleRecording}));

    // Once the UI side's queue is gone, the next activation stops the forwarding.
    { auto gone = std::move(tray_->commands()); }
    click(show);
    ASSERT_TRUE(spin_until([&] { return log_.count("Tray event receiver dropped, stopping") == 1; }));
    click(show);
    click(quit);
    spin_until([] { return false; }, 300);
    EXPECT_EQ(log_.count("Tray event receiver dropped, stopping"), 1u);
}

TEST_F(TraySni, RussianMenuAndTooltip) {
    make_tray(false);
    EXPECT_EQ(labels(), (QStringList{"Вкл/Выкл запись (Ctrl+F11)", "Показать окно", "Настройки", "Выход"}));
    EXPECT_EQ(tooltip_title(), "ZYQ — Голос в текст");
    click(id_of("Настройки"));
    std::vector<TrayCommand> got;
    ASSERT_TRUE(spin_until([&] {
        got = drain();
        return !got.empty();
    }));
    EXPECT_EQ(got, (std::vector<TrayCommand>{TrayCommand::OpenSettings}));
}

#include "tray_sni_test.moc"
