// Pasting into real X applications on a private Xvfb display: the notepad helper (a Qt editor)
// and st, a terminal that pastes with Ctrl+Shift+V. The typer runs on its own thread with
// XTest, Qt's clipboard and the window-class probes of PATH; this thread is the UI thread.

#include <gmock/gmock.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "support/clipboard_owner.h"
#include "support/log_capture.h"
#include "services/typer/typer.h"
#include "x11_session.h"

namespace zyq::typer {
namespace {

using namespace std::chrono_literals;
using zyq::testing::ClipboardOwner;
using zyq::testing::end_with_test;
using zyq::testing::FocusKeeper;
using zyq::testing::LogCapture;
using zyq::testing::Notepad;
using zyq::testing::spin_until;
using zyq::testing::xclip_read;
using zyq::testing::xclip_write;

class Paste : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::install().clear();
        auto clipboard = create_qt_clipboard();
        ASSERT_TRUE(clipboard.ok()) << clipboard.error().full();
        auto [tx, rx] = channel<TyperJob>();
        jobs_ = std::move(tx);
        typer_ = typer_thread(std::move(rx), TyperConfig{}, *clipboard);
    }

    void TearDown() override {
        // The typer may still be pasting, which needs this thread's events.
        jobs_.reset();
        EXPECT_TRUE(spin_until(
            [] { return LogCapture::install().count("Typer worker: channel closed, exiting"); }));
        typer_ = {};
    }

    // Queues a job and waits until the typer has finished it and everything before it.
    void type_and_finish(TyperJob job) {
        ASSERT_TRUE(jobs_.send(std::move(job)));
        finish();
    }
    // Waits until the typer has finished every job queued so far.
    void finish() {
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
    // Debian 12's xdotool has no getwindowclassname: then the display tells the class.
    EXPECT_EQ(logs.count_prefix("Got window class: ZyqNotepad ("), 2u);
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
    EXPECT_EQ(logs.count_prefix("Got window class: st-256color ("), 1u);
    EXPECT_EQ(logs.count("Terminal detected, using Ctrl+Shift+V"), 1u);
    st.kill();
    st.waitForFinished();
}

// The worst lateness of a timer on this (the UI) thread while the test runs its events: a UI
// thread that waits on another program stops ticking.
class UiLateness {
public:
    UiLateness() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { worst_ = std::max(worst_, since_.restart()); });
        since_.start();
        timer_.start(10);
    }
    std::chrono::milliseconds worst() const { return std::chrono::milliseconds(worst_); }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 worst_ = 0;
};

// Another program holds the clipboard and never gives its text whole: the paste goes on once a
// second has passed, nothing is remembered and so nothing put back, and the UI thread, which
// serves the pasted text, is never held.
TEST_F(Paste, ClipboardOwnerThatNeverAnswersHoldsNeitherThePasteNorTheUiThread) {
    Notepad notepad(ZYQ_NOTEPAD);
    ASSERT_TRUE(focus_.activate(notepad.window()));
    std::string all;
    const std::pair<const char*, const char*> owners[] = {
        {"silent", "one"}, {"incr-stall", "two"}, {"dies", "three"}};
    for (const auto& [mode, word] : owners) {
        ClipboardOwner owner({mode});
        ASSERT_TRUE(owner.holds()) << mode;
        const std::string pasted = std::string(1, char(std::toupper(word[0]))) + (word + 1) + " ";
        all += pasted;

        UiLateness ui;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(jobs_.send(TypeText{word}));
        EXPECT_TRUE(spin_until([&] { return notepad.text() == all; })) << mode << ": " << notepad.text();
        // A second for the clipboard's owner, plus the pauses and the probes: far less than
        // this bound, which a busy machine leaves room for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << mode;
        finish();
        EXPECT_LT(ui.worst(), 1s) << mode;
        EXPECT_EQ(xclip_read(), pasted) << mode;
    }
}

// A busy window takes the paste keys late. Each text still arrives once and in order, and the
// previous text comes back after the last one: anything put on the clipboard before the window
// has fetched the text (the previous text, the next paste) would be pasted instead, or nothing,
// since the clipboard's owner refuses a request older than its ownership.
TEST_F(Paste, BusyWindowGetsEachPastedTextNotThePreviousOneNorTheNext) {
    for (const char* busy : {"--slow-paste=300", "--slow-paste=1500"}) {
        ASSERT_TRUE(xclip_write("A"));
        Notepad notepad(ZYQ_NOTEPAD, {busy});
        ASSERT_TRUE(focus_.activate(notepad.window()));
        ASSERT_TRUE(jobs_.send(TypeText{"one"}));
        ASSERT_TRUE(jobs_.send(TypeText{"two"}));
        finish();
        EXPECT_TRUE(spin_until([&] { return notepad.text() == "One Two "; })) << busy << ": " << notepad.text();
        EXPECT_EQ(xclip_read(), "A") << busy;
    }
    EXPECT_EQ(LogCapture::install().count_prefix("Pasted text not taken"), 0u);
}

// A window that never fetches the text (no text field has the focus): the paste gives up after
// its bound with a warning that counts it, and the previous text comes back.
TEST_F(Paste, TextTheWindowNeverTakesIsWarnedAboutAndThePreviousTextComesBack) {
    ASSERT_TRUE(xclip_write("A"));
    Notepad notepad(ZYQ_NOTEPAD, {"--ignore-paste"});
    ASSERT_TRUE(focus_.activate(notepad.window()));
    type_and_finish(TypeText{"unseen"});
    EXPECT_EQ(LogCapture::install().count_prefix(
                  "Pasted text not taken by the focused window within 3 s, it may be lost ("),
              1u);
    EXPECT_EQ(xclip_read(), "A");
}

// A global hotkey's key, grabbed by another client: while it is down the server sends that
// client every key event.
class HeldHotkey {
public:
    explicit HeldHotkey(xcb_keysym_t keysym) : conn_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode && !code_; ++i)
            if (syms[i] == keysym) code_ = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
        if (code_) {
            xcb_generic_error_t* e = xcb_request_check(
                conn_, xcb_grab_key_checked(conn_, 1, root, XCB_MOD_MASK_ANY, code_, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
            grabbed_ = !e;
            std::free(e);
        }
    }
    ~HeldHotkey() { xcb_disconnect(conn_); }

    bool grabbed() const { return grabbed_; }
    // The user's press and release, as xdotool makes them.
    bool xdotool(const char* action) {
        QProcess p;
        p.start("xdotool", {action, QString::number(code_)});
        return p.waitForFinished() && p.exitCode() == 0;
    }

private:
    xcb_connection_t* conn_;
    xcb_keycode_t code_ = 0;
    bool grabbed_ = false;
};

TEST_F(Paste, PasteWaitsUntilAHeldHotkeyKeyIsReleased) {
    Notepad notepad(ZYQ_NOTEPAD);
    ASSERT_TRUE(focus_.activate(notepad.window()));
    HeldHotkey f10(0xFFC7);
    ASSERT_TRUE(f10.grabbed());
    ASSERT_TRUE(f10.xdotool("keydown"));
    ASSERT_TRUE(jobs_.send(TypeText{"held"}));
    // Time for the paste to reach its keys, had it not waited.
    spin_until([] { return false; }, 300ms);
    ASSERT_TRUE(f10.xdotool("keyup"));
    EXPECT_TRUE(spin_until([&] { return notepad.text() == "Held "; })) << notepad.text();
    finish();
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

// Another application's request for the clipboard's text, made over a connection of its own.
class ClipboardRequest {
public:
    // Asks for the text; once this returns, the owner has the request in its queue.
    ClipboardRequest() : conn_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_convert_selection(conn_, window_, atom("CLIPBOARD"), atom("UTF8_STRING"),
                              atom("ZYQ_TAKEN"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    ~ClipboardRequest() { xcb_disconnect(conn_); }

    // The text once the owner has answered; this (the UI) thread serves it meanwhile.
    std::optional<std::string> answer() {
        xcb_generic_event_t* e = nullptr;
        zyq::testing::spin_until([&] { return (e = xcb_poll_for_event(conn_)) != nullptr; });
        const bool notified = e && (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                              reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_NONE;
        std::free(e);
        if (!notified) return std::nullopt;
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window_, atom("ZYQ_TAKEN"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (!r) return std::nullopt;
        std::string text(static_cast<const char*>(xcb_get_property_value(r)),
                         size_t(xcb_get_property_value_length(r)));
        std::free(r);
        return text;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
};

// A window asks for the pasted text while the UI thread, which answers it, is busy for longer
// than the wait's limit (laying out a long text): that time is not the window's, so the text
// still counts as taken once the UI thread has answered.
TEST(QtClipboard, TimeTheUiThreadIsBusyDoesNotCountAgainstTheWindow) {
    auto made = create_qt_clipboard();
    ASSERT_TRUE(made.ok()) << made.error().full();
    std::shared_ptr<ClipboardAccess> clipboard = *made;
    ASSERT_TRUE(off_ui_thread([&] { return clipboard->set_text("pasted").ok(); }));

    ClipboardRequest request;
    std::atomic<int> taken{-1};
    std::thread typer([&] { taken = clipboard->wait_until_read(1s) ? 1 : 0; });
    // The UI thread busy, without serving anything, for far longer than the limit.
    std::this_thread::sleep_for(2500ms);
    const auto text = request.answer();
    EXPECT_TRUE(zyq::testing::spin_until([&] { return taken.load() != -1; }));
    typer.join();
    EXPECT_EQ(text, "pasted");
    EXPECT_EQ(taken.load(), 1);
}

}  // namespace
}  // namespace zyq::typer
