#pragma once
// TLS trust shared by every client of the program: Qt verifies peers against the system
// store but ignores SSL_CERT_FILE, which OpenSSL's own tools honour. Call this before
// opening a TLS connection; it adds that file's certificates to Qt's default configuration.

#include <string>

#include "error.h"

namespace zyq::net {

// Adds the certificates of the file named by SSL_CERT_FILE (when set and not empty) to
// QSslConfiguration::defaultConfiguration(), keeping the system store. Each file is added
// once per process; thread-safe. Fails when the file cannot be read or holds no certificate
// (the default configuration is then left as it was).
Result<void> apply_extra_trust();

// The PEM certificates an HTTP connection trusts: the system bundle followed by those of
// SSL_CERT_FILE (when set and not empty). Read once per value of SSL_CERT_FILE; thread-safe.
// A file that cannot be read, or holds no certificate, is left out with a warning.
std::string trusted_certificates();

}  // namespace zyq::net
