#include "net/tls_trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_io.h"

namespace zyq::net {

Result<void> apply_extra_trust() {
    static std::mutex mutex;
    static std::set<std::string> added;

    const char* path = std::getenv("SSL_CERT_FILE");
    if (!path || !*path) return {};

    std::lock_guard lock(mutex);
    if (added.count(path)) return {};

    auto text = platform::read_regular_file(path);
    if (!text)
        return std::move(text).error().context("Failed to read the certificates of SSL_CERT_FILE " +
                                               std::string(path));
    const QList<QSslCertificate> extra =
        QSslCertificate::fromData(QByteArray::fromStdString(*text), QSsl::Pem);
    if (extra.isEmpty()) {
        return Error("No PEM certificate in SSL_CERT_FILE " + std::string(path));
    }

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    // An empty list means Qt loads the system store on demand; setting any list turns that
    // off, so the system store has to be carried over explicitly.
    if (cas.isEmpty()) cas = QSslConfiguration::systemCaCertificates();
    cas += extra;
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    added.insert(path);
    return {};
}

}  // namespace zyq::net
