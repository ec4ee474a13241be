#include "net/service_address.h"

#include <QHostAddress>
#include <QUrl>

namespace zyq::net {

bool is_canonical_address(const std::string& address) {
    if (address.find('\\') != std::string::npos) return false;
    const QString text = QString::fromStdString(address);
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    return url.toString(QUrl::FullyEncoded) == text;
}

bool is_loopback_host(const QUrl& url) {
    QString host = url.host(QUrl::FullyEncoded);
    const QHostAddress ip(host);
    if (!ip.isNull()) return ip.isLoopback();
    // Connections to these names never ask the resolver: libcurl keeps them on this machine
    // (pinned when they end in a dot), and the hub's socket goes through net::LoopbackTunnel.
    if (host.endsWith('.')) host.chop(1);
    return host.compare("localhost", Qt::CaseInsensitive) == 0 || host.endsWith(".localhost", Qt::CaseInsensitive);
}

bool is_secure_or_loopback(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    return scheme == "http" && is_loopback_host(url);
}

Result<void> check_service_address(const std::string& address, const std::string& what) {
    if (!is_canonical_address(address))
        return Error(what + " address is not valid: " + excerpt(address, 200));
    if (is_secure_or_loopback(QUrl(QString::fromStdString(address)))) return {};
    return Error(what + " address must use https: " + excerpt(address, 200));
}

}  // namespace zyq::net
