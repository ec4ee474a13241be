#pragma once
// Qt's sockets look every name up through the system resolver, which may ask DNS for a name
// under localhost or one with a trailing dot, and would then send what is meant for this
// machine, a token in clear text, to whatever address DNS gives. Qt hands a name to an HTTP
// proxy unresolved, though: a LoopbackTunnel is such a proxy for one connection, inside the
// program. Set as a socket's proxy, it connects to 127.0.0.1, else to ::1 (the order of the
// libcurl pin), at the given port and relays the bytes both ways; the socket still speaks to
// the name, so a Host header and a certificate's name check keep it.
//
// Lives on the thread that made it and serves through that thread's event loop. It listens on
// 127.0.0.1 for one connection and goes to the given port whatever host that connection asks
// for, so whoever connects reaches only what it could reach anyway (another local program that
// comes first takes the one place, and the socket's own connection fails).

#include <QNetworkProxy>
#include <QString>
#include <functional>
#include <memory>

namespace zyq::net {

class LoopbackTunnel {
public:
    explicit LoopbackTunnel(quint16 port);
    ~LoopbackTunnel();
    LoopbackTunnel(const LoopbackTunnel&) = delete;
    LoopbackTunnel& operator=(const LoopbackTunnel&) = delete;

    // False when no listener could be made (error() says why): the socket has no way through.
    bool ok() const;
    // The proxy to give the socket.
    QNetworkProxy proxy() const;
    // Why the connection did not reach the port (no listener, or both addresses failed);
    // empty otherwise.
    QString error() const;
    // Nothing passes through any more: no connection came, or both its sides have closed, the
    // last bytes of each passed on. Until then the thread's loop must run for them to go.
    bool finished() const;
    // Called on the tunnel's thread when it has finished.
    void on_finished(std::function<void()> fn);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::net
