/*
 * Reads the desktop's colour-scheme preference from the settings portal over the session bus.
 * query_desktop_dark sends an asynchronous Read and hands the result to a callback.
 * query_desktop_dark_waiting wraps that call in a local event loop, bounded by a timer, so that
 * start-up can wait briefly for the answer.
 */
#include "window/desktop_dark.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>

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
    // The watcher is a child of `context`, so it is freed with it even if no reply ever comes.
    // Using `context` as the connection's receiver drops the handler once `context` is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
                         // deleteLater rather than delete, because the watcher is still emitting
                         // `finished` while this runs.
                         w->deleteLater();
                         QDBusPendingReply<QDBusVariant> reply = *w;
                         // A timeout after kPortalTimeoutMs or a missing portal both arrive here
                         // as an error, and count as not dark.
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

void query_desktop_dark_waiting(QObject* context, std::function<void(bool)> answer, int wait_ms) {
    QEventLoop loop;
    // The answer may come after this function returned: it then finds no loop to end.
    auto waiting = std::make_shared<QPointer<QEventLoop>>(&loop);
    // With no session bus the answer runs synchronously inside query_desktop_dark, so this flag is
    // already true when the check below runs and no loop is entered.
    auto answered = std::make_shared<bool>(false);
    query_desktop_dark(context, [answer = std::move(answer), waiting, answered](bool dark) {
        *answered = true;
        answer(dark);
        if (*waiting) (*waiting)->quit();
    });
    if (*answered || wait_ms <= 0) return;
    // The timer is a child of the loop, so it is destroyed with it. Whichever of the timeout and
    // the answer comes first ends the wait.
    QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace zyq::app
