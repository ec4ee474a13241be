#pragma once
// Another program that takes the clipboard and answers for it as a test asks (silent, a stalled
// transfer in parts, dying on the request, a large text in parts, Latin-1 only): the helper
// program tests/x11/clipboard_owner.cpp, whose path the test target defines as
// ZYQ_CLIPBOARD_OWNER.

#include <QProcess>
#include <QStringList>
#include <chrono>

namespace zyq::testing {

class ClipboardOwner {
public:
    // Starts the owner; holds() tells whether it took the clipboard.
    explicit ClipboardOwner(const QStringList& args) {
        process_.start(ZYQ_CLIPBOARD_OWNER, args);
        holds_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "owner";
    }
    ~ClipboardOwner() {
        process_.kill();
        process_.waitForFinished();
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool holds() const { return holds_; }

private:
    QProcess process_;
    bool holds_ = false;
};

}  // namespace zyq::testing
