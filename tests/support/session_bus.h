#pragma once
// A D-Bus session bus of the test's own, ended with it. It starts no services on demand, so
// nothing of the machine's desktop (portal, notifications) answers on it unless a test puts it there.

#include <sys/prctl.h>

#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <csignal>

namespace zyq::testing {

class SessionBus {
public:
    SessionBus() {
        config_.open();
        config_.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config_.flush();
        // The bus ends with the test process, never before it: GLib's clients end their process
        // with SIGTERM when their session bus goes away.
        proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        proc_.start("dbus-daemon", {"--config-file=" + config_.fileName(), "--nofork", "--print-address=1"});
        if (proc_.waitForStarted(5000) && proc_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(proc_.readLine()).trimmed();
    }
    QString address() const { return address_; }

private:
    QTemporaryFile config_;
    // Never destroyed: destroying it would end the bus.
    QProcess& proc_ = *new QProcess;
    QString address_;
};

}  // namespace zyq::testing
