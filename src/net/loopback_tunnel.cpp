#include "net/loopback_tunnel.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>

namespace zyq::net {

namespace {

// What one side holds for the other at most: Qt reads no more from a socket whose buffer is
// full, so a peer that stops reading holds the other one up, as it would without the tunnel.
constexpr qint64 kBuffer = 64 * 1024;
// The socket's proxy request is a few short lines.
constexpr qint64 kMaxRequest = 8 * 1024;

const std::array<QHostAddress, 2> kPinned{QHostAddress(QHostAddress::LocalHost),
                                          QHostAddress(QHostAddress::LocalHostIPv6)};

// Moves what `from` has read to `to` while `to` has room; once `from` has ended and all of it
// has gone, `to` closes after its last bytes.
void pump(QTcpSocket& from, QTcpSocket& to) {
    if (to.state() != QAbstractSocket::ConnectedState) return;
    while (from.bytesAvailable() > 0 && to.bytesToWrite() < kBuffer) to.write(from.read(kBuffer));
    if (from.state() == QAbstractSocket::UnconnectedState && from.bytesAvailable() == 0) to.disconnectFromHost();
}

}  // namespace

struct LoopbackTunnel::Impl {
    quint16 port = 0;
    QTcpServer server;
    quint16 proxy_port = 0;  // the server's, 0 when it could not listen
    std::unique_ptr<QTcpSocket> client;    // the socket that uses the tunnel
    std::unique_ptr<QTcpSocket> upstream;  // to the pinned address
    size_t tried = 0;
    qint64 request_bytes = 0;
    bool requested = false;  // the proxy request has been read
    bool open = false;       // the upstream connection stands and the request has been answered
    QString error;
    std::function<void()> finished_fn;
    // Receiver of every signal connection. Declared last so it goes first: no signal of a
    // socket being destroyed reaches the rest.
    QObject context;

    bool finished() const {
        const auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
            return !s || s->state() == QAbstractSocket::UnconnectedState;
        };
        return closed(client) && closed(upstream);
    }

    void notify() {
        if (finished_fn && finished()) finished_fn();
    }

    void on_new_connection() {
        QTcpSocket* sock = server.nextPendingConnection();
        if (!sock || client) return;
        sock->setParent(nullptr);
        client.reset(sock);
        // One connection: the listener goes, and with it whatever else has come.
        server.close();
        client->setReadBufferSize(kBuffer);
        QObject::connect(client.get(), &QTcpSocket::readyRead, &context, [this] {
            if (!requested) read_request();
            if (open) pump(*client, *upstream);
        });
        QObject::connect(client.get(), &QTcpSocket::bytesWritten, &context, [this] {
            if (open) pump(*upstream, *client);
        });
        QObject::connect(client.get(), &QTcpSocket::disconnected, &context, [this] {
            if (open) pump(*client, *upstream);
            else if (upstream) upstream->abort();
            notify();
        });
        read_request();
    }

    // The request names the host the socket wants; it is this machine whatever the name, so
    // only its end matters. What follows it stays in the buffer for the upstream.
    void read_request() {
        while (!requested && client->canReadLine()) {
            const QByteArray line = client->readLine(kMaxRequest);
            request_bytes += line.size();
            requested = line == "\r\n";
        }
        if (!requested) {
            if (request_bytes + client->bytesAvailable() > kMaxRequest) client->abort();
            return;
        }
        connect_next();
    }

    void connect_next() {
        if (upstream) {
            QObject::disconnect(upstream.get(), nullptr, &context, nullptr);
            upstream.release()->deleteLater();
        }
        if (client->state() != QAbstractSocket::ConnectedState) return;
        if (tried == kPinned.size()) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        upstream = std::make_unique<QTcpSocket>();
        upstream->setProxy(QNetworkProxy::NoProxy);
        upstream->setReadBufferSize(kBuffer);
        QObject::connect(upstream.get(), &QTcpSocket::connected, &context, [this] {
            open = true;
            error.clear();
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            pump(*client, *upstream);
        });
        QObject::connect(upstream.get(), &QTcpSocket::errorOccurred, &context, [this](QAbstractSocket::SocketError) {
            if (open) return;
            error = upstream->errorString();
            connect_next();
        });
        QObject::connect(upstream.get(), &QTcpSocket::readyRead, &context, [this] {
            if (open) pump(*upstream, *client);
        });
        QObject::connect(upstream.get(), &QTcpSocket::bytesWritten, &context, [this] {
            if (open) pump(*client, *upstream);
        });
        QObject::connect(upstream.get(), &QTcpSocket::disconnected, &context, [this] {
            if (open) pump(*upstream, *client);
            notify();
        });
        upstream->connectToHost(kPinned[tried++], port);
    }
};

LoopbackTunnel::LoopbackTunnel(quint16 port) : impl_(std::make_unique<Impl>()) {
    Impl* d = impl_.get();
    d->port = port;
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->context, [d] { d->on_new_connection(); });
    if (d->server.listen(QHostAddress::LocalHost, 0)) d->proxy_port = d->server.serverPort();
    else d->error = d->server.errorString();
}

LoopbackTunnel::~LoopbackTunnel() = default;

bool LoopbackTunnel::ok() const { return impl_->proxy_port != 0; }

QNetworkProxy LoopbackTunnel::proxy() const {
    return QNetworkProxy(QNetworkProxy::HttpProxy, QHostAddress(QHostAddress::LocalHost).toString(),
                         impl_->proxy_port);
}

QString LoopbackTunnel::error() const { return impl_->error; }

bool LoopbackTunnel::finished() const { return impl_->finished(); }

void LoopbackTunnel::on_finished(std::function<void()> fn) { impl_->finished_fn = std::move(fn); }

}  // namespace zyq::net
