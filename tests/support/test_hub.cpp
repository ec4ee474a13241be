#include "test_hub.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zyq::testing {

using Kind = HubRecord::Kind;

struct TestHub::Impl {
    TestHubOptions options;
    Sender<HubRecord> records_tx;
    Receiver<HubRecord> records_rx;
    std::thread thread;
    QEventLoop* loop = nullptr;
    QObject* context = nullptr;  // lives in the hub's thread
    QWebSocketServer* server = nullptr;
    std::vector<QWebSocket*> sockets;  // hub thread only
    quint16 port = 0;
    std::mutex freeze_mutex;
    std::optional<std::promise<void>> frozen;

    void record(HubRecord r) {
        r.at = std::chrono::steady_clock::now();
        records_tx.send(std::move(r));
    }

    // Runs on the hub's thread.
    void post(std::function<void()> fn) {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    QWebSocket* newest() { return sockets.empty() ? nullptr : sockets.back(); }

    void on_new_connection() {
        while (QWebSocket* ws = server->nextPendingConnection()) {
            sockets.push_back(ws);
            const int conn = int(sockets.size());
            auto answered = std::make_shared<bool>(false);
            record({Kind::Connected, conn, {}, ws->requestUrl(), -1, {}});
            QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                             [this, ws, conn, answered](const QString& text) {
                                 record({Kind::Text, conn, text.toStdString(), {}, -1, {}});
                                 if (!*answered) {
                                     *answered = true;
                                     answer_handshake(ws);
                                 }
                             });
            QObject::connect(ws, &QWebSocket::binaryMessageReceived, context,
                             [this, conn](const QByteArray& data) {
                                 record({Kind::Binary, conn, data.toStdString(), {}, -1, {}});
                             });
            QObject::connect(ws, &QWebSocket::pong, context,
                             [this, conn](quint64, const QByteArray& payload) {
                                 record({Kind::Pong, conn, payload.toStdString(), {}, -1, {}});
                             });
            QObject::connect(ws, &QWebSocket::disconnected, context, [this, ws, conn] {
                record({Kind::Closed, conn, ws->closeReason().toStdString(), {},
                        int(ws->closeCode()), {}});
            });
        }
    }

    void answer_handshake(QWebSocket* ws) {
        using Reply = TestHubOptions::Reply;
        switch (options.reply) {
            case Reply::Text:
                ws->sendTextMessage(QString::fromStdString(options.reply_data));
                break;
            case Reply::Binary:
                ws->sendBinaryMessage(QByteArray::fromStdString(options.reply_data));
                break;
            case Reply::Close:
                ws->close(QWebSocketProtocol::CloseCodeNormal,
                          QString::fromStdString(options.reply_data));
                break;
            case Reply::Drop:
                ws->abort();
                break;
            case Reply::Nothing:
                break;
        }
        ws->flush();
    }
};

TestHub::TestHub(TestHubOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    auto [tx, rx] = channel<HubRecord>();
    impl_->records_tx = std::move(tx);
    impl_->records_rx = std::move(rx);

    std::promise<quint16> started;
    auto port = started.get_future();
    Impl* d = impl_.get();
    impl_->thread = std::thread([d, &started] {
        QEventLoop loop;
        QObject context;
        const bool tls = !d->options.cert_file.isEmpty();
        QWebSocketServer server("zyq-test-hub",
                                tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
        if (tls) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            const auto chain = QSslCertificate::fromPath(d->options.cert_file, QSsl::Pem);
            QFile key_file(d->options.key_file);
            key_file.open(QIODevice::ReadOnly);
            const QByteArray key_pem = key_file.readAll();
            QSslKey key(key_pem, QSsl::Ec);
            if (key.isNull()) key = QSslKey(key_pem, QSsl::Rsa);
            ssl.setLocalCertificateChain(chain);
            ssl.setPrivateKey(key);
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            server.setSslConfiguration(ssl);
        }
        d->loop = &loop;
        d->context = &context;
        d->server = &server;
        QObject::connect(&server, &QWebSocketServer::newConnection, &context,
                         [d] { d->on_new_connection(); });
        QObject::connect(&server, &QWebSocketServer::originAuthenticationRequired, &context,
                         [d](QWebSocketCorsAuthenticator* auth) {
                             auth->setAllowed(!d->options.refuse_upgrade);
                         });
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "test hub: listen failed: %s\n",
                         server.errorString().toLocal8Bit().constData());
            started.set_value(0);
            return;
        }
        started.set_value(server.serverPort());
        loop.exec();
        for (QWebSocket* ws : d->sockets) {
            ws->abort();
            delete ws;
        }
        d->sockets.clear();
        server.close();
    });
    impl_->port = port.get();
}

TestHub::~TestHub() {
    thaw();
    if (impl_->port != 0) {
        Impl* d = impl_.get();
        d->post([d] { d->loop->quit(); });
    }
    impl_->thread.join();
}

std::string TestHub::url() const {
    const bool tls = !impl_->options.cert_file.isEmpty();
    return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port) +
           "/VoiceHub";
}

quint16 TestHub::port() const { return impl_->port; }

std::optional<HubRecord> TestHub::next(std::chrono::milliseconds timeout) {
    return impl_->records_rx.recv_for(timeout);
}

std::optional<HubRecord> TestHub::next_message(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = impl_->records_rx.recv_until(deadline);
        if (!r) return r;
        if (r->kind == Kind::Text || r->kind == Kind::Binary || r->kind == Kind::Closed) return r;
    }
}

void TestHub::send_text(const std::string& text) {
    Impl* d = impl_.get();
    d->post([d, text] {
        if (auto* ws = d->newest()) {
            ws->sendTextMessage(QString::fromStdString(text));
            ws->flush();
        }
    });
}

void TestHub::send_binary(const QByteArray& data) {
    Impl* d = impl_.get();
    d->post([d, data] {
        if (auto* ws = d->newest()) ws->sendBinaryMessage(data);
    });
}

void TestHub::ping(const QByteArray& payload) {
    Impl* d = impl_.get();
    d->post([d, payload] {
        if (auto* ws = d->newest()) ws->ping(payload);
    });
}

void TestHub::close(const QString& reason) {
    Impl* d = impl_.get();
    d->post([d, reason] {
        if (auto* ws = d->newest()) ws->close(QWebSocketProtocol::CloseCodeNormal, reason);
    });
}

void TestHub::abort() {
    Impl* d = impl_.get();
    d->post([d] {
        if (auto* ws = d->newest()) ws->abort();
    });
}

void TestHub::freeze() {
    Impl* d = impl_.get();
    std::future<void> until;
    {
        std::lock_guard l(d->freeze_mutex);
        if (d->frozen) return;
        d->frozen.emplace();
        until = d->frozen->get_future();
    }
    std::promise<void> stopped;
    auto is_stopped = stopped.get_future();
    d->post([f = std::make_shared<std::future<void>>(std::move(until)),
             s = std::make_shared<std::promise<void>>(std::move(stopped))] {
        s->set_value();
        f->wait();
    });
    is_stopped.wait();
}

void TestHub::thaw() {
    std::lock_guard l(impl_->freeze_mutex);
    if (!impl_->frozen) return;
    impl_->frozen->set_value();
    impl_->frozen.reset();
}

namespace {

bool run_openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "openssl %s failed:\n%s\n", args.join(' ').toLocal8Bit().constData(),
                     p.readAll().constData());
        return false;
    }
    return true;
}

bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A P-256 key and a certificate signed by the CA (or self-signed when ca is empty).
bool make_leaf(const QString& dir, const QString& name, const QString& san, bool self_signed) {
    const QStringList key_args{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", name + ".key"};
    const QString ext = name + ".ext";
    if (!write_file(dir + "/" + ext,
                    ("subjectAltName=" + san +
                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                        .toUtf8()))
        return false;
    if (self_signed) {
        return run_openssl(dir, QStringList{"req", "-x509"} + key_args +
                                    QStringList{"-out", name + ".pem", "-days", "2", "-subj",
                                                "/CN=Zyq untrusted", "-addext",
                                                "subjectAltName=" + san});
    }
    return run_openssl(dir, QStringList{"req"} + key_args +
                                QStringList{"-out", name + ".csr", "-subj", "/CN=zyq test hub"}) &&
           run_openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                             "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                             "-extfile", ext});
}

}  // namespace

std::optional<TestPki> make_test_pki() {
    static QTemporaryDir tmp;  // lives as long as the test process
    if (!tmp.isValid()) return std::nullopt;
    const QString dir = tmp.path();
    if (!run_openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out",
                           "ca.pem", "-days", "2", "-subj", "/CN=Zyq Test CA", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"}))
        return std::nullopt;
    if (!make_leaf(dir, "server", "IP:127.0.0.1", false) ||
        !make_leaf(dir, "wronghost", "DNS:hub.invalid", false) ||
        !make_leaf(dir, "selfsigned", "IP:127.0.0.1", true))
        return std::nullopt;
    TestPki pki;
    pki.dir = dir;
    pki.ca_file = dir + "/ca.pem";
    pki.server_cert_file = dir + "/server.pem";
    pki.server_key_file = dir + "/server.key";
    pki.wrong_host_cert_file = dir + "/wronghost.pem";
    pki.wrong_host_key_file = dir + "/wronghost.key";
    pki.self_signed_cert_file = dir + "/selfsigned.pem";
    pki.self_signed_key_file = dir + "/selfsigned.key";
    return pki;
}

}  // namespace zyq::testing
