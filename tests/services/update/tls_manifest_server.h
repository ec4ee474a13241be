/*
 * Runs a QSslServer with its own QEventLoop on a separate std::thread, using the PKI's server
 * certificate and EC key. Every HTTP request gets a 200 reply carrying the one JSON body, with
 * Connection: close. The constructor blocks on a promise until the thread listens on an ephemeral
 * loopback port, so url() is usable as soon as construction ends. The destructor queues quit()
 * onto that loop and joins the thread; the sockets and the server live on that thread's stack.
 */
#pragma once
// An HTTPS server on 127.0.0.1, on a thread of its own, that answers every request with one
// JSON body, using the test CA's certificate for 127.0.0.1.

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <future>
#include <string>
#include <thread>

#include "test_hub.h"

namespace zyq::testing_support {

class TlsManifestServer {
public:
    TlsManifestServer(const zyq::testing::TestPki& pki, QByteArray body) {
        std::promise<uint16_t> port;
        // The thread uses pki and port by reference only until set_value, and the constructor
        // waits for that value, so both are still alive whenever they are read.
        thread_ = std::thread([&, body] {
            // First: it gives this thread the event dispatcher the server's sockets need.
            QEventLoop loop;
            QSslServer server;
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(read_cert(pki.server_cert_file));
            tls.setPrivateKey(read_key(pki.server_key_file));
            server.setSslConfiguration(tls);
            QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server, body] {
                while (auto* socket = server.nextPendingConnection()) {
                    auto answer = [socket, body] {
                        // A request whose head has not fully arrived is left for a later
                        // readyRead; calling answer once right away covers bytes already buffered
                        // before the connection was made.
                        if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n")) return;
                        socket->readAll();
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                        // Each socket deletes itself once disconnected.
                        socket->disconnectFromHost();
                    };
                    QObject::connect(socket, &QIODevice::readyRead, socket, answer);
                    answer();
                    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
            server.listen(QHostAddress::LocalHost, 0);
            // Set before set_value, so by the time the constructor returns, the destructor can
            // reach the loop.
            loop_ = &loop;
            port.set_value(server.serverPort());
            loop.exec();
        });
        port_ = port.get_future().get();
    }
    ~TlsManifestServer() {
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
        thread_.join();
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/version.json"; }

private:
    static QSslCertificate read_cert(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QSslCertificate(f.readAll(), QSsl::Pem);
    }
    static QSslKey read_key(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QSslKey(f.readAll(), QSsl::Ec);
    }

    std::thread thread_;
    QEventLoop* loop_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace zyq::testing_support
