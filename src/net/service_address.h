#pragma once
// The rule for every server address the program talks to: written in canonical form (so a
// browser, Qt and this check all read the same host) and over https, plain http only to a
// loopback host.

#include <string>

#include "error.h"

class QUrl;

namespace zyq::net {

// localhost or a name under it, with or without the trailing dot, or a loopback IP (127.0.0.0/8,
// ::1, ::ffff:127.0.0.0/104).
bool is_loopback_host(const QUrl& url);

// https, or http to localhost / a loopback IP: no secret crosses the network in clear text.
bool is_secure_or_loopback(const QUrl& url);

// No backslash, user info or fragment, a host, and the text equal to its normalised form.
bool is_canonical_address(const std::string& address);

// Canonical, and https or http to localhost / a loopback IP. `what` names the server in the
// errors: "<what> address is not valid: …" or "<what> address must use https: …".
Result<void> check_service_address(const std::string& address, const std::string& what);

}  // namespace zyq::net
