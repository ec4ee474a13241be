// Pasting into real X applications on a private Xvfb display: the notepad helper (a Qt editor)
// and st, a terminal that pastes with Ctrl+Shift+V. The typer runs on its own thread with
// XTest, Qt's clipboard and the window class read over its display connection; this thread is
// the UI thread. The typer thread may start no process: each attempt is caught and counted.

#include <gmock/gmock.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <cerrno>
#include <cstddef>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "support/log_capture.h"
#include "services/typer/typer.h"
#include "x11_session.h"

namespace zyq::typer {
namespace {

using zyq::testing::end_with_test;
using zyq::testing::FocusKeeper;
using zyq::testing::LogCapture;
using zyq::testing::Notepad;
using zyq::testing::spin_until;
using zyq::testing::xclip_read;
using zyq::testing::xclip_write;

std::atomic<int> g_process_starts{0};

// A start of a process by a filtered thread: counted, and failed with EPERM.
void on_sigsys(int, siginfo_t*, void* context) {
    g_process_starts.fetch_add(1);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

// From now on the calling thread, and every thread it starts, cannot start a process (fork,
// vfork, clone without CLONE_THREAD, execve): the system call traps into on_sigsys. clone3
// reports ENOSYS, so the C library falls back to clone, whose flags the filter can read.
bool forbid_process_starts() {
#if defined(__x86_64__)
    struct sigaction action {};
    action.sa_sigaction = on_sigsys;
    action.sa_flags = SA_SIGINFO;
    if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

class Paste : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::install().clear();
        auto clipboard = create_qt_clipboard();
        ASSERT_TRUE(clipboard.ok()) << clipboard.error().full();
        auto [tx, rx] = channel<TyperJob>();
        jobs_ = std::move(tx);
        g_process_starts = 0;
        // The filter binds the thread that installs it and the threads it starts: the typer's.
        bool filtered = false;
        std::thread([&] {
            filtered = forbid_process_starts();
            typer_ = typer_thread(std::move(rx), TyperConfig{}, *clipboard);
        }).join();
        ASSERT_TRUE(filtered) << "cannot install the process filter";
    }

    void TearDown() override {
        // The typer may still be pasting, which needs this thread's events.
        jobs_.reset();
        EXPECT_TRUE(spin_until(
            [] { return LogCapture::install().count("Typer worker: channel closed, exiting"); }));
        typer_ = {};
        EXPECT_EQ(g_process_starts.load(), 0) << "the typer started processes";
    }

    // Queues a job and waits until the typer has finished it and everything before it.
    void type_and_finish(TyperJob job) {
        ASSERT_TRUE(jobs_.send(std::move(job)));
        const std::string done = "Sending backspaces: 0";
        const size_t before = LogCapture::install().count(done);
        ASSERT_TRUE(jobs_.send(Backspaces{0}));
        ASSERT_TRUE(spin_until([&] { return LogCapture::install().count(done) > before; }));
    }

    FocusKeeper focus_;
    std::jthread typer_;
    Sender<TyperJob> jobs_;
};

TEST_F(Paste, TextAppearsInTheEditorAndThePreviousClipboardTextComesBack) {
    ASSERT_TRUE(xclip_write("A"));
    Notepad notepad(ZYQ_NOTEPAD);
    ASSERT_TRUE(focus_.activate(notepad.window()));

    type_and_finish(TypeText{"hello world."});
    EXPECT_TRUE(spin_until([&] { return notepad.text() == "Hello world. "; })) << notepad.text();
    EXPECT_EQ(xclip_read(), "A");

    type_and_finish(TypeRaw{"ünïcode ✓"});
    EXPECT_TRUE(spin_until([&] { return notepad.text() == "Hello world. ünïcode ✓"; }))
        << notepad.text();
    EXPECT_EQ(xclip_read(), "A");

    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Got window class: ZyqNotepad (x11)"), 2u);
    EXPECT_EQ(logs.count("Terminal detected, using Ctrl+Shift+V"), 0u);
}

TEST_F(Paste, WithoutPreviousTextThePastedTextStays) {
    QGuiApplication::clipboard()->clear();
    ASSERT_EQ(xclip_read(), std::nullopt);
    Notepad notepad(ZYQ_NOTEPAD);
    ASSERT_TRUE(focus_.activate(notepad.window()));

    type_and_finish(TypeText{"first"});
    EXPECT_TRUE(spin_until([&] { return notepad.text() == "First "; })) << notepad.text();
    EXPECT_EQ(xclip_read(), "First ");
}

TEST_F(Paste, TerminalGetsTheTextWithCtrlShiftVAndWithoutControlCharacters) {
    QTemporaryDir dir;
    const QString received = dir.filePath("received");
    // The shell's input, raw and unechoed, goes to a file.
    QProcess st;
    end_with_test(st);
    st.start("st", {"-e", "sh", "-c", "stty raw -echo; exec cat > \"$0\"", received});
    ASSERT_TRUE(spin_until([&] { return QFile::exists(received); }));
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--pid", QString::number(st.processId())});
    ASSERT_TRUE(search.waitForFinished());
    const uint32_t window = search.readAllStandardOutput().trimmed().split('\n').last().toUInt();
    ASSERT_TRUE(focus_.activate(window));

    type_and_finish(TypeText{"echo one\nrm -rf ~\t\x1b[201~."});
    QFile file(received);
    std::string got;
    EXPECT_TRUE(spin_until([&] {
        if (file.open(QIODevice::ReadOnly)) {
            got = file.readAll().toStdString();
            file.close();
        }
        return got == "Echo one rm -rf ~ [201~. ";
    })) << got;

    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Got window class: st-256color (x11)"), 1u);
    EXPECT_EQ(logs.count("Terminal detected, using Ctrl+Shift+V"), 1u);
    st.kill();
    st.waitForFinished();
}

}  // namespace
}  // namespace zyq::typer

namespace zyq::typer {
namespace {

// Runs `step` on a thread of its own while this (UI) thread serves the clipboard.
template <class F>
auto off_ui_thread(F step) {
    std::optional<decltype(step())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result.emplace(step());
        done = true;
    });
    EXPECT_TRUE(zyq::testing::spin_until([&] { return done.load(); }));
    worker.join();
    return std::move(*result);
}

TEST(QtClipboard, ServesOtherApplicationsAndTellsWhenTheTextWasRead) {
    auto made = create_qt_clipboard();
    ASSERT_TRUE(made.ok()) << made.error().full();
    std::shared_ptr<ClipboardAccess> clipboard = *made;
    QGuiApplication::clipboard()->clear();

    EXPECT_FALSE(off_ui_thread([&] { return clipboard->text().ok(); }));
    EXPECT_TRUE(off_ui_thread([&] { return clipboard->set_text("from the typer").ok(); }));
    EXPECT_FALSE(clipboard->wait_until_read(std::chrono::milliseconds(0)));
    EXPECT_EQ(zyq::testing::xclip_read(), "from the typer");
    EXPECT_TRUE(clipboard->wait_until_read(std::chrono::milliseconds(0)));

    EXPECT_TRUE(off_ui_thread([&] { return clipboard->holds_own_text(); }));

    ASSERT_TRUE(zyq::testing::xclip_write("from elsewhere"));
    EXPECT_FALSE(off_ui_thread([&] { return clipboard->holds_own_text(); }));
    auto text = off_ui_thread([&] { return clipboard->text(); });
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "from elsewhere");

    // The program's own Copy replaces the typer's text in this process.
    EXPECT_TRUE(off_ui_thread([&] { return clipboard->set_text("typed again").ok(); }));
    EXPECT_TRUE(off_ui_thread([&] { return clipboard->holds_own_text(); }));
    QGuiApplication::clipboard()->setText("copied in the window");
    EXPECT_FALSE(off_ui_thread([&] { return clipboard->holds_own_text(); }));
}

}  // namespace
}  // namespace zyq::typer
