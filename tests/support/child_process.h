#pragma once
// Children of a test end with the test process, however that ends: a failed assertion that
// aborts it, a crash, or ctest's time limit. None stays behind to hold a port, a display, or
// ctest's output pipe (which keeps ctest waiting until the test's time limit).

#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>
#include <csignal>

namespace zyq::testing {

// In a child between fork and exec: ask for SIGKILL when the parent goes, and go now if it has
// gone already. Only async-signal-safe calls.
inline void end_with_parent(pid_t parent) noexcept {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
}

// For a QProcess started from the test's main thread (the signal comes when the thread that
// started the child ends, so not from a worker thread that ends before it).
inline void end_with_test(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { end_with_parent(parent); });
}

}  // namespace zyq::testing
