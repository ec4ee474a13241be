/*
 * Gives TLS connections the certificates of SSL_CERT_FILE in two ways. apply_extra_trust adds them
 * once per path to Qt's process-wide default configuration. trusted_certificates builds a PEM
 * bundle of the system file followed by the extra file, cached by the variable's value. Both check
 * the extra file through extra_certificates, which requires at least one PEM certificate. Each
 * function has its own mutex and cache, so the two share no state.
 */
#include "net/tls_trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "logging/log.h"
#include "net/curl_library.h"
#include "platform/file_io.h"

namespace zyq::net {

namespace {

// The text of the file SSL_CERT_FILE names, when it holds at least one PEM certificate.
Result<std::string> extra_certificates(const std::string& path) {
    auto text = platform::read_regular_file(path);
    if (!text) return std::move(text).error().context("Failed to read the certificates of SSL_CERT_FILE " + path);
    if (QSslCertificate::fromData(QByteArray::fromStdString(*text), QSsl::Pem).isEmpty())
        return Error("No PEM certificate in SSL_CERT_FILE " + path);
    return text;
}

}  // namespace

Result<void> apply_extra_trust() {
    static std::mutex mutex;
    static std::set<std::string> added;

    const char* path = std::getenv("SSL_CERT_FILE");
    if (!path || !*path) return {};

    std::lock_guard lock(mutex);
    // Only a path that succeeded is recorded, so a failed one is tried again on the next call.
    if (added.count(path)) return {};

    auto text = extra_certificates(path);
    if (!text) return std::move(text).error();
    const QList<QSslCertificate> extra =
        QSslCertificate::fromData(QByteArray::fromStdString(*text), QSsl::Pem);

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
    // Unset and empty both map to the same key, for which no extra file is read.
    const std::string key = extra_path ? extra_path : "";
    std::lock_guard lock(mutex);
    if (auto it = bundles.find(key); it != bundles.end()) return it->second;

    // Without the curl library, or when it reports no cainfo, the fixed path is read instead.
    const curl_version_info_data* info = curl() ? curl()->version_info(CURLVERSION_NOW) : nullptr;
    const std::string system_path =
        info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
    std::string pem;
    if (auto text = platform::read_regular_file(system_path)) pem = std::move(*text);
    else ZYQ_WARN("zyq_desk_v2::net", "System certificates not read: {e}", {"e", text.error().message()});
    if (!key.empty()) {
        auto text = extra_certificates(key);
        if (!text) {
            ZYQ_WARN("zyq_desk_v2::net", "Extra TLS trust not applied: {e}", {"e", text.error().full()});
        } else {
            // Keeps the extra file's first line from joining onto the system file's last one.
            if (!pem.empty() && pem.back() != '\n') pem += '\n';
            pem += *text;
        }
    }
    // A bundle is cached even when a file could not be read, so nothing is retried until
    // SSL_CERT_FILE changes.
    return bundles.emplace(key, std::move(pem)).first->second;
}

}  // namespace zyq::net
