#pragma once
// A recognition hub for tests: a real WebSocket server on 127.0.0.1 (plain or TLS) running on
// a thread of its own. It records what clients send and does what the test tells it.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "concurrency/channel.h"

namespace zyq::testing {

struct HubRecord {
    enum class Kind { Connected, Text, Binary, Pong, Closed };
    Kind kind;
    int conn = 0;            // which connection, counted from 1
    std::string data;        // Text/Binary: the message; Pong: the payload
    QUrl url;                // Connected: the request URL
    int close_code = -1;     // Closed: the close code as the hub's socket reports it
    std::chrono::steady_clock::time_point at;
};

struct TestHubOptions {
    // TLS with this certificate chain and key (PEM files); plain when empty.
    QString cert_file;
    QString key_file;
    // Answer the upgrade with 403.
    bool refuse_upgrade = false;
    // What the hub does when the client's handshake arrives.
    enum class Reply { Text, Binary, Close, Drop, Nothing };
    Reply reply = Reply::Text;
    std::string reply_data = std::string("{}") + '\x1e';
};

class TestHub {
public:
    explicit TestHub(TestHubOptions options = {});
    ~TestHub();

    // "ws://127.0.0.1:<port>/VoiceHub" (or wss).
    std::string url() const;
    quint16 port() const;

    // The next record, waiting up to the timeout.
    std::optional<HubRecord> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next record of one of the kinds Text/Binary/Closed, skipping Connected and Pong.
    std::optional<HubRecord> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Commands to the newest connection.
    void send_text(const std::string& text);
    void send_binary(const QByteArray& data);
    void ping(const QByteArray& payload);
    void close(const QString& reason);
    // Drops the TCP connection without a close frame.
    void abort();
    // Stops the hub's thread (it reads and answers nothing) until thaw().
    void freeze();
    void thaw();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A test CA and server certificates made with openssl in a temporary directory.
struct TestPki {
    QString dir;
    QString ca_file;             // the CA certificate (PEM)
    QString server_cert_file;    // for IP 127.0.0.1, signed by the CA
    QString server_key_file;
    QString wrong_host_cert_file;  // for DNS hub.invalid only, signed by the CA
    QString wrong_host_key_file;
    QString self_signed_cert_file;  // for IP 127.0.0.1, signed by nobody we trust
    QString self_signed_key_file;
};
// Empty optional when openssl failed; the reason goes to stderr.
std::optional<TestPki> make_test_pki();

}  // namespace zyq::testing
