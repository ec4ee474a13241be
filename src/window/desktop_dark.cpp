#include "window/desktop_dark.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zyq::app {

void query_desktop_dark(QObject* context, std::function<void(bool)> answer) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer(false);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         QDBusPendingReply<QDBusVariant> reply = *w;
                         if (reply.isError()) return answer(false);
                         QVariant v = reply.value().variant();
                         // Read wraps the value once more.
                         while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
                             v = v.value<QDBusVariant>().variant();
                         // The setting is an unsigned 32-bit number; text or a bool that
                         // merely converts to 1 is not a preference.
                         answer(v.metaType().id() == QMetaType::UInt && v.toUInt() == 1);
                     });
}

}  // namespace zyq::app
