#include "net/tls_trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <curl/curl.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "logging/log.h"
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

std::string trusted_certificates() {
    static std::mutex mutex;
    static std::map<std::string, std::string> bundles;  // by the value of SSL_CERT_FILE

    const char* extra_path = std::getenv("SSL_CERT_FILE");
    const std::string key = extra_path ? extra_path : "";
    std::lock_guard lock(mutex);
    if (auto it = bundles.find(key); it != bundles.end()) return it->second;

    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string system_path =
        info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
    std::string pem;
    if (auto text = platform::read_regular_file(system_path)) pem = std::move(*text);
    else ZYQ_WARN("zyq_desk_v2::net", "System certificates not read: {e}", {"e", text.error().message()});
    if (!key.empty()) {
        auto text = platform::read_regular_file(key);
        if (!text) {
            ZYQ_WARN("zyq_desk_v2::net", "Extra TLS trust not applied: {e}",
                     {"e", "Failed to read the certificates of SSL_CERT_FILE " + key + ": " + text.error().message()});
        } else if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            ZYQ_WARN("zyq_desk_v2::net", "Extra TLS trust not applied: {e}",
                     {"e", "No PEM certificate in SSL_CERT_FILE " + key});
        } else {
            if (!pem.empty() && pem.back() != '\n') pem += '\n';
            pem += *text;
        }
    }
    return bundles.emplace(key, std::move(pem)).first->second;
}

}  // namespace zyq::net
