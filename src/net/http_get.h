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

// Blocks the calling thread (any thread; no event loop is run) until the response, a failure
// or the time limit. A stop request through `stop` ends the wait within about 100 ms as a
// failure. Fails when no status arrived (bad address, connection, TLS, time limit) and when
// the body goes over `max_body` bytes (announced or arrived): the request is then aborted at
// once, whatever the status.
Result<HttpResponse> http_get(const std::string& url, std::chrono::milliseconds limit, std::size_t max_body,
                              std::stop_token stop = {});

}  // namespace zyq::net
