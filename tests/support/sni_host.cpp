/*
 * Plays the desktop's tray host over a private D-Bus connection. The constructor connects under a
 * unique connection name, exports a FakeWatcher at /StatusNotifierWatcher and claims the watcher's
 * bus name. It then moves the watcher to a thread of its own, so it can answer while the test
 * thread waits. Items announce themselves through RegisterStatusNotifierItem, and wait_for_item
 * polls that list and keeps the first name. The item calls all address that kept name, which stays
 * empty until wait_for_item has found one. Impl::call sends asynchronously and spins the caller's
 * event loop until the reply comes, and the menu, icon and tooltip readers unpack its nested D-Bus
 * structures.
 */
#include "support/sni_host.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <mutex>

namespace {

// Its properties are Q_PROPERTYs so that introspection declares them: Qt reads
// IsStatusNotifierHostRegistered through an introspected interface.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Fixed at true: the host counts as registered whatever RegisterStatusNotifierHost received.
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    // Read on the watcher's thread for D-Bus property reads and on the test thread by
    // wait_for_item, so the copy is taken under the mutex.
    QStringList items() const {
        std::lock_guard l(mutex_);
        return items_;
    }

public slots:
    // Every call appends, duplicates included, in arrival order; the signal goes out after the
    // lock is released.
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

// Walks a GetLayout node (id, property map, array of child variants) depth first and appends every
// node but the root (id 0) before its children. A missing "enabled" counts as true, and
// has_shortcut checks only that the key exists. Example: root 0 with children 1 and 2, where 1
// holds 3, gives 1, 3, 2.
void read_entries(const QDBusArgument& node, std::vector<zyq::testing::SniMenuEntry>& out) {
    int id = 0;
    QVariantMap props;
    node.beginStructure();
    node >> id >> props;
    if (id != 0) {
        zyq::testing::SniMenuEntry e;
        e.id = id;
        e.label = props.value("label").toString();
        e.enabled = props.value("enabled", true).toBool();
        e.has_shortcut = props.contains("shortcut");
        out.push_back(e);
    }
    // Each child comes wrapped in a variant around another structure, so it is unwrapped before
    // the recursive call reads it.
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        read_entries(child.variant().value<QDBusArgument>(), out);
    }
    node.endArray();
    node.endStructure();
}

}  // namespace

namespace zyq::testing {

// `done` is checked before the deadline, so a condition that already holds returns true even with
// a zero limit. The deadline is looked at only between steps, so the wait can run up to one step
// past the limit.
bool spin_until(const std::function<bool()>& done, int limit_ms, int step_ms) {
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(step_ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct SniHost::Impl {
    // A fresh name per host, so two SniHosts never share one QDBusConnection; the destructor
    // disconnects by this name.
    QString connection_name = "sni-host-" + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<QDBusConnection> bus;
    QThread watcher_thread;
    // Answers and is deleted in a thread of its own.
    FakeWatcher* watcher = new FakeWatcher;
    // Empty until wait_for_item finds an item; call() and click() send to it.
    QString item;
    bool ok = false;

    // The reply is awaited by spinning the event loop rather than blocking, so an item living in
    // this same thread still gets to answer. The 5 s call timeout ends before spin_until's default
    // 10 s limit, so a silent item yields an error reply rather than an unfinished one.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(item, path, interface, method);
        m.setArguments(args);
        QDBusPendingCallWatcher pending(bus->asyncCall(m, 5000));
        spin_until([&] { return pending.isFinished(); });
        return pending.reply();
    }

    // Unwraps Get's reply from variant to object path; an error reply or no arguments gives an
    // empty path.
    QString menu_path() {
        QDBusMessage reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  {"org.kde.StatusNotifierItem", "Menu"});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().front().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    }
};

// Each step returns early on failure and leaves ok false. The watcher is registered while it still
// belongs to this thread and is moved only afterwards. From then on it answers from watcher_thread
// even while the test thread is held in a synchronous call.
SniHost::SniHost(const QString& bus_address) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_address, d.connection_name));
    if (!d.bus->isConnected()) return;
    if (!d.bus->registerObject("/StatusNotifierWatcher", d.watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                   QDBusConnection::ExportAllProperties))
        return;
    if (!d.bus->registerService("org.kde.StatusNotifierWatcher")) return;
    d.watcher->moveToThread(&d.watcher_thread);
    d.watcher_thread.start();
    d.ok = true;
}

// Unexports the watcher first so no new call reaches it, deletes it on its own thread and waits
// for that, then stops the thread and drops the connection.
SniHost::~SniHost() {
    Impl& d = *impl_;
    if (d.bus) d.bus->unregisterObject("/StatusNotifierWatcher");
    // QtDBus relays the watcher's signals, its destruction's included, only from its own thread.
    if (d.watcher_thread.isRunning())
        QMetaObject::invokeMethod(d.watcher, [w = d.watcher] { delete w; }, Qt::BlockingQueuedConnection);
    else
        delete d.watcher;
    d.watcher_thread.quit();
    d.watcher_thread.wait();
    d.bus.reset();
    QDBusConnection::disconnectFromBus(d.connection_name);
}

bool SniHost::ok() const { return impl_->ok; }

// On timeout the earlier d.item is returned, which is empty unless an item was found before.
QString SniHost::wait_for_item(std::chrono::milliseconds limit) {
    Impl& d = *impl_;
    if (spin_until([&] { return !d.watcher->items().isEmpty(); }, int(limit.count())))
        d.item = d.watcher->items().front();
    return d.item;
}

QVariant SniHost::item_property(const QString& name) {
    QDBusMessage reply = impl_->call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                     {"org.kde.StatusNotifierItem", name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// Asks for the whole tree from the root: parent id 0, depth -1, no property filter. A good reply
// carries two arguments, and the layout is the second.
std::vector<SniMenuEntry> SniHost::menu() {
    QDBusMessage reply =
        impl_->call(impl_->menu_path(), "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    std::vector<SniMenuEntry> entries;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        read_entries(reply.arguments()[1].value<QDBusArgument>(), entries);
    return entries;
}

QStringList SniHost::labels() {
    QStringList out;
    for (const auto& e : menu()) out << e.label;
    return out;
}

// Fetches the menu afresh and returns the first match in depth-first order.
int SniHost::id_of(const QString& label) {
    for (const auto& e : menu())
        if (e.label == label) return e.id;
    return -1;
}

// Sends id, "clicked", an empty string as data and timestamp 0; the menu path is read anew each
// time and the reply is not awaited.
void SniHost::click(int id) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(impl_->item, impl_->menu_path(), "com.canonical.dbusmenu", "Event");
    m.setArguments({id, QString("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    impl_->bus->asyncCall(m, 5000);
}

// Keeps only the first image that is exactly 16 x 16 with 1024 bytes (16 * 16 * 4) and reorders
// each pixel from A,R,G,B to R,G,B,A. Example: bytes FF 10 20 30 become 10 20 30 FF.
std::vector<uint8_t> SniHost::icon_rgba() {
    const QVariant value = item_property("IconPixmap");
    std::vector<uint8_t> rgba;
    if (!value.canConvert<QDBusArgument>()) return rgba;
    const QDBusArgument images = value.value<QDBusArgument>();
    images.beginArray();
    while (!images.atEnd()) {
        int w = 0, h = 0;
        QByteArray argb;
        images.beginStructure();
        images >> w >> h >> argb;
        images.endStructure();
        // Hosts pick the size they need; the 16 x 16 one is the image itself. Big-endian ARGB.
        if (w != 16 || h != 16 || argb.size() != 1024 || !rgba.empty()) continue;
        for (int i = 0; i < 1024; i += 4)
            rgba.insert(rgba.end(),
                        {uint8_t(argb[i + 1]), uint8_t(argb[i + 2]), uint8_t(argb[i + 3]), uint8_t(argb[i])});
    }
    images.endArray();
    return rgba;
}

// ToolTip is (icon name, array of (width, height, bytes) images, title, text); the images are read
// only to reach the title.
QString SniHost::tooltip_title() {
    const QVariant value = item_property("ToolTip");
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument tip = value.value<QDBusArgument>();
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

}  // namespace zyq::testing

#include "sni_host.moc"
