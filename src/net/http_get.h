#pragma once
// One plain GET for the clients that only read a small document (update manifest, language
// list): no headers of the program's own, TLS with the system store plus SSL_CERT_FILE, one
// time limit over the whole exchange, from connecting to the last byte of the body, and a cap
// on the body's size.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "error.h"

namespace zyq::net {

struct HttpResponse {
    int status = 0;
    std::string body;
    // Set when the status came but the body did not arrive whole (time limit, reset).
    std::optional<Error> body_error;

    bool success() const { return status >= 200 && status <= 299; }
};

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(int status);

// Whether the body of a reply with an error status is read or left unread (an empty body).
enum class ErrorBody { Read, Skip };

// Blocks the calling thread (any thread; no event loop is run) until the response, a failure
// or the time limit. A stop request through `stop` ends the wait within about 100 ms as a
// failure. Fails when no status could be read (bad address, connection, TLS, time limit, a
// status line whose code is outside 100-999) and when a success's body goes over `max_body`
// bytes (announced or arrived). The request is aborted at once at the cap whatever the
// status; an error status is still a response then, its body unread (`body_error`).
Result<HttpResponse> http_get(const std::string& url, std::chrono::milliseconds limit, std::size_t max_body,
                              std::stop_token stop = {}, ErrorBody error_body = ErrorBody::Read);

}  // namespace zyq::net
