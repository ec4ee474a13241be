// Restore at start-up, background refresh, sign-out, cancel and the auth task's messages,
// against a fake identity server on 127.0.0.1.
#include <gmock/gmock.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <QUrl>
#include <QUrlQuery>

#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/reserved_port.h"
#include "app/sign_in_notices.h"
#include "services/auth_manager/auth_threads.h"

using namespace zyq;
using namespace zyq::auth;
using namespace zyq::auth_manager;
using namespace zyq::token_storage;
using namespace std::chrono_literals;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;
namespace fs = std::filesystem;
using app::UiMessage;
namespace msg = app::msg;

namespace {

// The token endpoint's success body, used both for refreshes and for the sign-in code exchange.
// Tests check for "new-at" and "new-rt" to tell a renewed record from the stored "old-at"/"old-rt"
// one; it carries no user fields, so any user name must come from elsewhere.
const char* kRefreshReply =
    R"({"access_token":"new-at","token_type":"Bearer","expires_in":3600,"refresh_token":"new-rt"})";

// A test's thread, joined on every way out of the test (a failed assertion returns early with
// it still running): `end` makes it end first.
class JoinedThread {
public:
    // The thread starts as soon as `thread_` is built. Members are initialised in declaration
    // order, so `end_` is already set when the thread runs.
    template <class... Args>
    explicit JoinedThread(std::function<void()> end, Args&&... args)
        : end_(std::move(end)), thread_(std::forward<Args>(args)...) {}
    // Only a thread not yet joined reaches `end_`. A joinable `std::thread` destroyed without a
    // join calls `std::terminate`, so this stop-then-join is needed on every early exit.
    ~JoinedThread() {
        if (thread_.joinable()) {
            end_();
            thread_.join();
        }
    }
    // This is the normal path. After it the thread is no longer joinable, so the destructor skips
    // `end_`.
    void join() { thread_.join(); }

private:
    // Declared before `thread_` so it is initialised first (see the constructor).
    std::function<void()> end_;
    std::thread thread_;
};

// What the shut-down does to an attempt still waiting for its browser (a cancel leaves it).
void end_waiting_attempt(AuthManager& m) {
    // The manager is locked the same way the tests lock it around every other call that touches
    // its sign-in state.
    std::lock_guard g(m);
    m.shut_down();
}

// The messages up to and including the attempt's ShowLoginModal; empty when it never came.
std::optional<UiMessage> wait_modal(app::UiReceiver& rx) {
    std::optional<UiMessage> m;
    // Each `recv_for` waits up to 5 s for the next message, so the total wait can exceed 5 s while
    // other messages keep arriving. The messages before the modal are discarded.
    while ((m = rx.recv_for(5s)) && !std::holds_alternative<msg::ShowLoginModal>(*m)) {}
    return m;
}

std::string state_of(const UiMessage& modal) {
    // The `state` parameter is read fully decoded from the modal's sign-in URL. Tests echo it back
    // in the fake browser callback. Precondition: `modal` must hold `ShowLoginModal`, or
    // `std::get` throws.
    const QUrlQuery query(QUrl(QString::fromStdString(std::get<msg::ShowLoginModal>(modal).auth_url)));
    return query.queryItemValue("state", QUrl::FullyDecoded).toStdString();
}

// Non-blocking: it takes only the events already queued when called. An event sent a moment later
// is not included.
std::vector<AuthEvent> drain(Receiver<AuthEvent>& rx) {
    std::vector<AuthEvent> out;
    while (auto e = rx.try_recv()) out.push_back(*e);
    return out;
}

class AuthManagerTest : public ::testing::Test {
protected:
    // `install()` hands back a capture that tests share, so it is cleared to keep earlier tests'
    // lines out of `has`/`mentions`. The folder name joins the process id and the test name, so
    // concurrent runs and separate tests never share a token file. The server answers through
    // `reply`, so a test can swap the answer after the server exists.
    void SetUp() override {
        logs = &zyq::testing::LogCapture::install();
        logs->clear();
        dir = fs::path(::testing::TempDir()) / ("auth-mgr-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        storage.path = dir / "tokens.enc";
        server = std::make_unique<FakeHttpServer>([this](const FakeRequest& r) { return reply(r); });
    }
    void TearDown() override {
        // The server goes first, stopping its answers before the folder it may be writing into is
        // removed.
        server.reset();
        fs::remove_all(dir);
    }

    // An empty `authority` means the fake server's origin. Passing another origin points the
    // client somewhere else. The 2 s request timeout bounds the stalled and held answers in the
    // tests below.
    AuthSetup make(AuthOptions options = {}, uint16_t redirect_port = 0, std::string authority = {}) {
        config::AuthConfig c;
        c.authority = authority.empty() ? server->origin() : authority;
        c.client_id = "zyq-desktop";
        c.redirect_port = redirect_port;
        c.scopes = {"openid"};
        OAuthClient client(c);
        client.request_timeout = 2s;
        return create_auth_manager(storage, client, std::move(options));
    }

    // `left` may be negative, which gives an already expired record; for example, -1 s means it
    // expired a second ago. The user is always sub-1 / "Ann". Without `with_refresh` the record
    // has no refresh token.
    StoredTokens record(std::chrono::seconds left, bool with_refresh = true) {
        StoredTokens t{"old-at", {}, utc_now() + left, "sub-1", "Ann"};
        if (with_refresh) t.refresh_token = "old-rt";
        return t;
    }

    // The message of the last event logged at `level`.
    std::string last_at(log::Level level) {
        // Scans every captured event and keeps overwriting `m`, so the result is the latest match.
        // It is an empty string when nothing was logged at that level.
        std::string m;
        for (const auto& e : logs->events())
            if (e.level == level) m = e.message;
        return m;
    }

    // Counts over the server's whole life, not one manager's. Callers compare against an earlier
    // count when several managers share the server.
    size_t refresh_requests() {
        size_t n = 0;
        for (const auto& r : server->requests())
            if (r.body.find("grant_type=refresh_token") != std::string::npos) ++n;
        return n;
    }

    // The server's answer: the test changes it while the server's thread may be answering.
    class Reply {
    public:
        using Fn = std::function<FakeResponse(const FakeRequest&)>;
        // Holds the function that actually builds each answer. Tests replace it through the
        // assignment below.
        explicit Reply(Fn fn) : fn_(std::move(fn)) {}
        // The swap happens under the lock because the server's thread may be reading `fn_` at the
        // same moment.
        Reply& operator=(Fn fn) {
            std::lock_guard l(mutex_);
            fn_ = std::move(fn);
            return *this;
        }
        // The function is copied under the lock and called outside it. A slow answer, such as one
        // waiting on a future, never holds the lock, so the test can still replace the reply
        // meanwhile. The copy also keeps the old function alive until its call returns.
        FakeResponse operator()(const FakeRequest& r) {
            Fn fn;
            {
                std::lock_guard l(mutex_);
                fn = fn_;
            }
            return fn(r);
        }

    private:
        std::mutex mutex_;
        Fn fn_;
    };
    // By default every request succeeds with the refresh body, the user-information request
    // included.
    Reply reply{[](const FakeRequest&) { return FakeResponse{200, kRefreshReply}; }};
    zyq::testing::LogCapture* logs = nullptr;
    fs::path dir;
    TokenStorage storage;
    std::unique_ptr<FakeHttpServer> server;
};

}  // namespace

TEST_F(AuthManagerTest, RestoreDecidesByTimeLeftAndRefreshToken) {
    // The cases show the restore rule. With 301 s left the stored token is used as is; at 300 s or
    // less it is refreshed first. A record without a refresh token survives only if it has no
    // expiry. Otherwise it is dropped together with its file, even with two minutes still left.
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> left;  // none: no expiry
        bool refresh_token;
        bool signed_in;
        bool refreshed;
        bool file_kept;
    } cases[] = {
        {"301 s left", 301s, true, true, false, true},
        {"exactly 300 s left", 300s, true, true, true, true},
        {"expired a second ago", -1s, true, true, true, true},
        {"no expiry", std::nullopt, false, true, false, true},
        {"expired, no refresh token", -1s, false, false, false, false},
        {"two minutes left, no refresh token", 120s, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without an expiry builds a 0 s record and then clears `expires_at`, so the value
        // 0 s is never used.
        StoredTokens t = record(c.left.value_or(0s), c.refresh_token);
        if (!c.left) t.expires_at.reset();
        ASSERT_TRUE(save_tokens(storage, t).ok());
        // Requests pile up across cases on the one server, so only this case's difference is
        // checked.
        size_t before = refresh_requests();
        auto s = make();
        bool signed_in;
        {
            std::lock_guard g(*s.manager);
            // `initialize_auth` runs under the manager's lock, as the manager's other entry points
            // do in these tests.
            signed_in = initialize_auth(*s.manager);
        }
        EXPECT_EQ(signed_in, c.signed_in);
        EXPECT_EQ(refresh_requests() - before, c.refreshed ? 1u : 0u);
        EXPECT_EQ(fs::exists(storage.path), c.file_kept);
        auto events = drain(s.events);
        auto current = s.manager->tokens().get();
        if (c.signed_in) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(std::get<event::LoggedIn>(events[0]), (event::LoggedIn{"Ann", "sub-1"}));
            ASSERT_TRUE(current);
            EXPECT_EQ(current->access_token, c.refreshed ? "new-at" : "old-at");
            if (c.refreshed) {
                // The refresh body carries no user, so "Ann" must be carried over from the old
                // record while the new refresh token is saved.
                EXPECT_EQ(load_tokens(storage).value()->refresh_token, "new-rt");
                EXPECT_EQ(current->user_name, "Ann");
            }
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(current);
        }
        (void)clear_tokens(storage);
    }
}

TEST_F(AuthManagerTest, RestoreWithoutUserFieldsUsesUserAndAnEmptyId) {
    // The record has only an access token: no refresh token, expiry, id or name. With no expiry it
    // is restored without a refresh.
    ASSERT_TRUE(save_tokens(storage, {"at", {}, {}, {}, {}}).ok());
    auto s = make();
    std::lock_guard g(*s.manager);
    EXPECT_TRUE(initialize_auth(*s.manager));
    // The missing name falls back to "User" and the missing id stays empty.
    EXPECT_EQ(std::get<event::LoggedIn>(drain(s.events).at(0)), (event::LoggedIn{"User", ""}));
    EXPECT_TRUE(logs->has("Restoring authentication for user: User"));
}

TEST_F(AuthManagerTest, RejectedRefreshAtStartSignsOutTransientFailureKeepsTheSignIn) {
    // A refusal whose body is past the reply cap, or stalls, is still a refusal, its body unread.
    const FakeResponse stalled{.status = 401, .body = R"({"error":)", .chunk = R"("invalid_grant"})",
                               .chunk_count = 1, .chunk_interval = 10min};
    // All three answers use status 400 or 401 and must be treated the same way: no sign-in,
    // exactly one `SessionExpired`, and the file removed. The 1 MiB body and the body stalled for
    // ten minutes show the decision rests on the status alone, within the 2 s client timeout.
    for (const FakeResponse& refusal : {FakeResponse{400, R"({"error":"invalid_grant"})"},
                                        FakeResponse{401, std::string(1 << 20, 'x')}, stalled}) {
        SCOPED_TRACE(refusal.status);
        reply = [&](const FakeRequest&) { return refusal; };
        ASSERT_TRUE(save_tokens(storage, record(10s)).ok());
        auto s = make();
        std::lock_guard g(*s.manager);
        EXPECT_FALSE(initialize_auth(*s.manager));
        auto events = drain(s.events);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<event::SessionExpired>(events[0]).message, "Session expired, please log in again");
        EXPECT_FALSE(fs::exists(storage.path));
        // The refresh failure appears twice in the log line: once for the caller's prefix and once
        // in the failure's own message.
        EXPECT_TRUE(logs->mentions("Token refresh failed: Token refresh failed: "));
    }
    // A server fault or no server at all: the sign-in stays, and the warning gives the
    // failure's outermost message alone.
    const std::pair<std::string, const char*> transient[] = {
        {"", "Token refresh failed: Token refresh failed: busy"},
        {"http://127.0.0.1:9", "Token refresh failed: Failed to send refresh request"},
    };
    // A 503 is a server fault, not a refusal. The second entry aims the client at a loopback port
    // where no server is expected, so sending fails. In both cases the old record must survive
    // untouched.
    reply = [](const FakeRequest&) { return FakeResponse{503, "busy"}; };
    for (const auto& [authority, warning] : transient) {
        SCOPED_TRACE(warning);
        logs->clear();
        ASSERT_TRUE(save_tokens(storage, record(10s)).ok());
        // An empty authority selects the fake server, which answers 503.
        auto s = make({}, 0, authority);
        std::lock_guard g(*s.manager);
        EXPECT_TRUE(initialize_auth(*s.manager));
        EXPECT_EQ(std::get<event::LoggedIn>(drain(s.events).at(0)).user_name, "Ann");
        EXPECT_EQ(load_tokens(storage).value()->refresh_token, "old-rt");
        EXPECT_EQ(s.manager->tokens().get()->access_token, "old-at");
        EXPECT_TRUE(logs->has(warning));
    }
}

// A token file that cannot be read leaves the program signed out with one warning that gives
// the failure's outermost message; the file stays. A link in its place is not read, even to a valid record
// (the decoy lies in the test's folder).
TEST_F(AuthManagerTest, UnreadableTokenFileOrALinkIsReportedAndKept) {
    // The decoy lives in the test's own folder, so following the link would read a record this
    // test wrote.
    const fs::path decoy = storage.path.parent_path() / "decoy";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> warnings;  // the line logged is one of these
    };
    const Case cases[] = {
        {"another host's file",
         [&] {
             // A record scrambled for another host name cannot be read back here. Either of the
             // two listed warnings is accepted, depending on how decoding fails.
             std::ofstream(storage.path, std::ios::binary)
                 << scramble_with_host(R"({"access_token":"x"})", "another-host-name");
         },
         {"Failed to load stored tokens: Invalid token data", "Failed to load stored tokens: Failed to parse tokens"}},
        {"a link to a valid record",
         [&] {
             // A well-formed record for this host goes into the decoy. The token path is only a
             // symlink to it, so a successful restore could only happen by following the link.
             std::ofstream(decoy, std::ios::binary) << scramble_token_file(serialize_tokens(record(600s)).value());
             fs::create_symlink(decoy, storage.path);
         },
         {"Failed to load stored tokens: Failed to read tokens file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs->clear();
        // This removes what the last case left at the token path. On a symlink, `fs::remove`
        // deletes the link, not its target.
        fs::remove(storage.path);
        c.make();
        auto s = make();
        std::lock_guard g(*s.manager);
        EXPECT_FALSE(initialize_auth(*s.manager));
        EXPECT_TRUE(drain(s.events).empty());
        EXPECT_FALSE(s.manager->tokens().get());
        EXPECT_TRUE(fs::exists(storage.path));
        // Only the latest warning counts, so an earlier unrelated warning does not matter.
        EXPECT_THAT(c.warnings, ::testing::Contains(last_at(log::Level::Warn)));
    }
}

TEST_F(AuthManagerTest, BackgroundRefreshRenewsKeepsUserAndReportsIt) {
    AuthOptions o;
    // Ticks every 50 ms. The 200 ms sleep below therefore covers several ticks that must all do
    // nothing while 600 s remain.
    o.refresh_interval = 50ms;
    auto s = make(o);
    s.manager->set_tokens(record(600s));
    ASSERT_TRUE(save_tokens(storage, record(600s)).ok());
    {
        std::lock_guard g(*s.manager);
        start_token_refresh(*s.manager);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(refresh_requests(), 0u);  // 600 s left: nothing to do
    // 200 s is under the 300 s threshold seen in the restore cases, so the next tick must refresh.
    s.manager->set_tokens(record(200s));
    auto ev = s.events.recv_for(5s);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(std::holds_alternative<event::TokenRefreshed>(*ev));
    auto now = s.manager->tokens().get();
    EXPECT_EQ(now->access_token, "new-at");
    EXPECT_EQ(now->user_id, "sub-1");
    EXPECT_EQ(now->user_name, "Ann");
    EXPECT_EQ(load_tokens(storage).value()->access_token, "new-at");
    // The session view reads the same shared record, so it sees the renewed token without a
    // separate update.
    EXPECT_EQ(access_token_for_session(s.manager->tokens().shared()), "new-at");
}

TEST_F(AuthManagerTest, BackgroundRefreshOnlyARejectionSignsOut) {
    // A 500 is not a refusal. The manager must keep its tokens and file, emit no events, and retry
    // on later ticks.
    reply = [](const FakeRequest&) { return FakeResponse{500, "oops"}; };
    AuthOptions o;
    o.refresh_interval = 50ms;
    auto s = make(o);
    ASSERT_TRUE(save_tokens(storage, record(100s)).ok());
    s.manager->set_tokens(record(100s));
    {
        std::lock_guard g(*s.manager);
        start_token_refresh(*s.manager);
    }
    // Waits up to 1000 × 20 ms = 20 s for a second refresh request.
    for (int i = 0; i < 1000 && refresh_requests() < 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GE(refresh_requests(), 2u);  // tried again on a later tick
    EXPECT_TRUE(s.manager->tokens().get());
    EXPECT_TRUE(fs::exists(storage.path));
    EXPECT_TRUE(drain(s.events).empty());

    // Switching to a 401 refusal mid-run: the next tick must sign out, emitting `LoggedOut` before
    // `SessionExpired`.
    reply = [](const FakeRequest&) { return FakeResponse{401, R"({"error":"invalid_grant"})"}; };
    auto first = s.events.recv_for(5s);
    auto second = s.events.recv_for(5s);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::holds_alternative<event::LoggedOut>(*first));
    EXPECT_EQ(std::get<event::SessionExpired>(*second).message, "Session expired, please log in again");
    EXPECT_FALSE(s.manager->tokens().get());
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_TRUE(logs->has(R"(Background token refresh failed: Token refresh failed: {"error":"invalid_grant"})"));
}

// Failures of the background refresh are logged by their outermost message, without the
// causes beneath it.
TEST_F(AuthManagerTest, BackgroundRefreshFailuresShowTheirOutermostMessage) {
    const fs::path not_a_folder = dir / "plain-file";
    // A plain file where a folder is expected. The storage case below points the configuration
    // folder at it.
    std::ofstream(not_a_folder) << "x";
    struct Case {
        const char* name;
        std::string authority;  // empty: the fake server, which answers
        fs::path token_file;
        bool storage_fails;
        const char* logged;
    };
    // Each case breaks one step of the refresh and expects the outermost message of that step. A
    // send failure says it will retry. A renewal whose folder is missing fails when written. A
    // storage factory that fails stops the task from getting storage at all.
    const Case cases[] = {
        {"no server", "http://127.0.0.1:9", dir / "tokens.enc", false,
         "Background token refresh failed, will retry: Failed to send refresh request"},
        {"renewed, not saved", "", dir / "missing-folder" / "tokens.enc", false,
         "Failed to save refreshed tokens: Failed to write tokens file"},
        {"no token storage", "", dir / "tokens.enc", true,
         "Failed to create token storage for refresh task: Failed to create config directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs->clear();
        storage.path = c.token_file;
        AuthOptions o;
        o.refresh_interval = 50ms;
        if (c.storage_fails) {
            // The configuration folder cannot be made below a plain file.
            o.make_refresh_storage = [&] {
                const char* saved = std::getenv("XDG_CONFIG_HOME");
                const std::string before = saved ? saved : "";
                setenv("XDG_CONFIG_HOME", not_a_folder.c_str(), 1);
                auto made = token_file_path(config::Environment::Development);
                setenv("XDG_CONFIG_HOME", before.c_str(), 1);
                return made;
            };
        }
        auto s = make(o, 0, c.authority);
        s.manager->set_tokens(record(100s));
        {
            std::lock_guard g(*s.manager);
            start_token_refresh(*s.manager);
        }
        // On a miss, the latest warning and error are printed, showing what was logged instead.
        ASSERT_TRUE(logs->wait_for(c.logged)) << last_at(log::Level::Warn) << " / " << last_at(log::Level::Error);
        std::lock_guard g(*s.manager);
        // Stops the refresh thread before the next case changes `storage.path` and builds a new
        // manager.
        s.manager->shut_down();
    }
}

TEST_F(AuthManagerTest, LateRefreshDoesNotOverwriteASignOut) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The answer blocks until the test releases it, holding the refresh in flight while the test
    // signs out.
    reply = [released](const FakeRequest&) {
        released.wait();
        return FakeResponse{200, kRefreshReply};
    };
    AuthOptions o;
    o.refresh_interval = 50ms;
    auto s = make(o);
    s.manager->set_tokens(record(100s));
    {
        std::lock_guard g(*s.manager);
        start_token_refresh(*s.manager);
    }
    // Waits up to 20 s for the refresh request to arrive and start blocking.
    for (int i = 0; i < 1000 && refresh_requests() == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(refresh_requests(), 1u);
    {
        std::lock_guard g(*s.manager);
        // Signs out while the refresh is still waiting for its answer.
        ASSERT_TRUE(logout(*s.manager).ok());
    }
    // Releasing the answer lets the refresh finish after the sign-out. Its tokens must be dropped
    // rather than stored.
    release.set_value();
    ASSERT_TRUE(logs->wait_for("Sign-in changed during the refresh, dropping its result"));
    EXPECT_FALSE(s.manager->tokens().get());
    EXPECT_FALSE(fs::exists(storage.path));
    auto events = drain(s.events);
    // Only the sign-out is reported: the dropped refresh sends no `TokenRefreshed`.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::LoggedOut>(events[0]));
}

TEST_F(AuthManagerTest, LogoutClearsAndReportsEvenWhenSignedOut) {
    auto s = make();
    s.manager->set_tokens(record(600s));
    ASSERT_TRUE(save_tokens(storage, record(600s)).ok());
    // The second sign-out runs with nothing signed in, yet still succeeds and reports. That gives
    // two `LoggedOut` events in total.
    for (int i = 0; i < 2; ++i) {
        std::lock_guard g(*s.manager);
        ASSERT_TRUE(logout(*s.manager).ok());
    }
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_FALSE(s.manager->tokens().get());
    EXPECT_FALSE(s.manager->tokens().changes().read());
    EXPECT_EQ(drain(s.events).size(), 2u);
    EXPECT_TRUE(logs->has("Logout complete"));
}

TEST_F(AuthManagerTest, LogoutThatCannotRemoveTheFileChangesNothing) {
    auto s = make();
    s.manager->set_tokens(record(600s));
    // The token path becomes a folder with a child inside, so removing it fails.
    fs::create_directories(storage.path / "blocker");  // a non-empty directory cannot be unlinked
    // `logout_thread` is called directly here, and the checks that follow expect its outcome to be
    // visible as soon as it returns.
    logout_thread(s.manager);
    EXPECT_TRUE(s.manager->tokens().get());
    EXPECT_TRUE(drain(s.events).empty());
    // The sign-in survives a failed removal, and the warning is the failure's outermost message.
    EXPECT_EQ(last_at(log::Level::Warn), "Logout error: Failed to clear tokens");
}

TEST_F(AuthManagerTest, CancelWithoutAnAttemptDoesNothing) {
    auto s = make();
    // With no attempt running, cancel neither logs nor emits an event.
    cancel_login_thread(s.manager);
    EXPECT_FALSE(logs->mentions("Login cancelled by user"));
    EXPECT_TRUE(drain(s.events).empty());
}

TEST(AccessTokenForSession, AbsentWhenSignedOutOrExpired) {
    SignInRecord rec;
    // A record that was never set gives no token; one without an expiry always gives its token; an
    // expired one gives none; one with 60 s left gives its token.
    EXPECT_FALSE(access_token_for_session(rec.shared()));
    rec.set(StoredTokens{"a", {}, {}, {}, {}});
    EXPECT_EQ(access_token_for_session(rec.shared()), "a");
    rec.set(StoredTokens{"b", {}, utc_now() - 1s, {}, {}});
    EXPECT_FALSE(access_token_for_session(rec.shared()));
    rec.set(StoredTokens{"c", {}, utc_now() + 60s, {}, {}});
    EXPECT_EQ(access_token_for_session(rec.shared()), "c");
}

TEST(AuthTaskMessages, EachEventInBothLanguages) {
    using L = i18n::ResolvedUiLanguage;
    struct Case {
        AuthEvent ev;
        L lang;
        std::vector<UiMessage> expected;
    } cases[] = {
        {event::LoggedIn{"Ann", "id"}, L::English, {msg::AuthState{"Ann", true}, msg::Status{"Logged in as Ann"}}},
        {event::LoggedIn{"Ann", "id"}, L::Russian, {msg::AuthState{"Ann", true}, msg::Status{"Вы вошли как Ann"}}},
        {event::LoggedIn{"", ""}, L::English, {msg::AuthState{"", true}, msg::Status{"Logged in as "}}},
        {event::LoggedOut{}, L::English, {msg::AuthState{"", false}, msg::Status{"Logged out"}}},
        {event::LoggedOut{}, L::Russian, {msg::AuthState{"", false}, msg::Status{"Вы вышли из системы"}}},
        {event::SessionExpired{kSessionExpiredMessage}, L::Russian, {msg::Status{"Session expired, please log in again"}}},
        {event::TokenRefreshed{}, L::English, {}},
        {event::LoginCancelled{}, L::Russian, {}},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = app::ui_message_channel();
        handle_auth_event(app::sign_in_notice_sink(tx), c.ev, c.lang);
        std::vector<UiMessage> got;
        while (auto m = rx.try_recv()) got.push_back(*m);
        EXPECT_EQ(got, c.expected);
    }
    // The window gone: messages are dropped quietly.
    auto [tx, rx] = app::ui_message_channel();
    // With the receiver closed, the call must return without failing. The test passes as long as
    // nothing throws or aborts.
    rx.close();
    handle_auth_event(app::sign_in_notice_sink(tx), event::LoggedOut{}, L::English);
}

TEST_F(AuthManagerTest, AuthTaskRestoresThenServesEventsUntilTheLastHolderLetsGo) {
    // With 3600 s left, the restore needs no refresh, so the first two messages come straight from
    // the restored sign-in.
    ASSERT_TRUE(save_tokens(storage, record(3600s)).ok());
    auto s = make();
    auto [tx, rx] = app::ui_message_channel();
    // `auth_task_thread` gets its own copy of the manager pointer. On an early exit, `end` drops
    // the test's copy so the task can finish before the join.
    JoinedThread task([&] { s.manager.reset(); }, auth_task_thread, app::sign_in_notice_sink(tx), s.manager,
                      std::move(s.events), i18n::ResolvedUiLanguage::English);
    auto m1 = rx.recv_for(5s), m2 = rx.recv_for(5s);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(*m1, UiMessage(msg::AuthState{"Ann", true}));
    EXPECT_EQ(*m2, UiMessage(msg::Status{"Logged in as Ann"}));
    // The sign-out event goes through the running task, which turns it into the signed-out state
    // and status.
    logout_thread(s.manager);
    auto m3 = rx.recv_for(5s), m4 = rx.recv_for(5s);
    ASSERT_TRUE(m3 && m4);
    EXPECT_EQ(*m3, UiMessage(msg::AuthState{"", false}));
    EXPECT_EQ(*m4, UiMessage(msg::Status{"Logged out"}));
    // Dropping the test's pointer is what lets the task return, so the join that follows
    // completes.
    s.manager.reset();
    task.join();
}

namespace {

// A helper returning a socket cannot `ASSERT`. A failed connect is only recorded, and the socket
// is returned anyway.
int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Blocks until the listener closes the connection (`recv` returns 0) or an error occurs (below 0).
// The result is the whole page the fake browser was sent.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    return out;
}

}  // namespace

TEST_F(AuthManagerTest, BrowserIsToldHowTheSignInEnded) {
    // The token endpoint's refusal body. Its quotes reappear HTML-escaped in the page shown to the
    // browser.
    const std::string denied = R"({"error":"invalid_grant"})";
    // A token that would carry a header of its own into the user-information request.
    const std::string injecting =
        R"({"access_token":"at\r\nX-Injected: 1","token_type":"Bearer","expires_in":3600})";
    struct Case {
        const char* name;
        FakeResponse token, userinfo;
        const char* error;    // empty: success
        const char* page;
        bool cancelled_event;
        bool userinfo_asked;
    } cases[] = {
        {"exchange refused", {400, denied}, {200, ""}, "Token exchange failed: {\"error\":\"invalid_grant\"}",
         "HTTP/1.1 400 Bad Request", true, false},
        {"token with a line break", {200, injecting}, {200, R"({"sub":"s1"})"}, "Failed to parse token response",
         "HTTP/1.1 400 Bad Request", true, false},
        {"redirect loop", {.status = 302, .headers = {{"Location", "/connect/token"}}}, {200, ""},
         "Failed to send token request", "HTTP/1.1 400 Bad Request", true, false},
        {"user information fails", {200, kRefreshReply}, {500, "down"}, "Failed to get user info",
         "HTTP/1.1 400 Bad Request", false, true},
        {"success", {200, kRefreshReply}, {200, R"({"sub":"s1","email":"a@b"})"}, "", "HTTP/1.1 200 OK", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked_before = server->request_count();
        // The token and user-information requests are told apart by their path.
        reply = [&](const FakeRequest& r) { return r.target == "/connect/userinfo" ? c.userinfo : c.token; };
        auto s = make();
        LoginSession session;
        {
            std::lock_guard g(*s.manager);
            auto started = start_login(*s.manager);
            ASSERT_TRUE(started.ok()) << started.error().full();
            session = std::move(started).value();
        }
        // `start_login` raised the in-progress flag. `complete_login` must lower it on every
        // outcome.
        EXPECT_TRUE(s.manager->login_in_progress.load());
        uint16_t port = session.listener->port();
        std::string state = session.state;
        // `complete_login` blocks until the callback arrives, so it runs aside while the test
        // plays the browser on the listener's port.
        auto done = std::async(std::launch::async, [&] { return complete_login(s.manager, std::move(session)); });
        int fd = connect_loopback(port);
        // The code is arbitrary; only the echoed `state` must match the attempt.
        std::string req = "GET /callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string page = read_all(fd);
        ::close(fd);
        // By the time the page arrives the outcome is final, the record saved or not.
        auto stored = load_tokens(storage);
        auto result = done.get();
        EXPECT_THAT(page, ::testing::StartsWith(c.page));
        EXPECT_FALSE(s.manager->login_in_progress.load());
        auto events = drain(s.events);
        if (!*c.error) {
            ASSERT_TRUE(result.ok()) << result.error().full();
            EXPECT_THAT(page, ::testing::HasSubstr("<h1>Authentication successful! You can close this window.</h1>"));
            ASSERT_TRUE(stored.ok() && stored.value());
            EXPECT_EQ(stored.value()->user_name, "a@b");
            EXPECT_EQ(s.manager->tokens().get(), *stored.value());
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(std::get<event::LoggedIn>(events[0]), (event::LoggedIn{"a@b", "s1"}));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), c.error);
            // A failed attempt leaves no record at all: `load_tokens` succeeded but found nothing.
            EXPECT_FALSE(stored.value());
            EXPECT_FALSE(s.manager->tokens().get());
            EXPECT_EQ(events.size(), c.cancelled_event ? 1u : 0u);
            std::string escaped = c.error;
            // Each `"` becomes `&quot;`. The scan resumes 6 characters later, past the inserted
            // text, so the replacement is never matched again; for example `{"error"` becomes
            // `{&quot;error&quot;`.
            for (size_t p = 0; (p = escaped.find('"', p)) != std::string::npos; p += 6) escaped.replace(p, 1, "&quot;");
            EXPECT_THAT(page, ::testing::HasSubstr("<h1>" + escaped + "</h1>"));
        }
        const auto seen = server->requests();
        size_t userinfo = 0;
        // Only this case's requests are checked: no header was injected, and user information was
        // asked for at most once.
        for (size_t i = asked_before; i < seen.size(); ++i) {
            EXPECT_FALSE(seen[i].header("X-Injected"));
            if (seen[i].target == "/connect/userinfo") ++userinfo;
        }
        EXPECT_EQ(userinfo, c.userinfo_asked ? 1u : 0u);
        (void)clear_tokens(storage);
    }
}

// A failed sign-in is logged and shown by the failure's outermost message alone, without the
// causes beneath it.
TEST_F(AuthManagerTest, AFailedSignInShowsItsOutermostMessageAlone) {
    struct Case {
        const char* name;
        FakeResponse token;
        bool port_taken;
        const char* logged;
        const char* status;
    };
    // A held answer outlasts the 2 s client timeout. An answer without `access_token` fails
    // parsing. A taken port fails before any modal, so that case sends no callback.
    const Case cases[] = {
        {"no answer within the time limit", {.status = 200, .hold = true}, false,
         "Login failed: Failed to send token request", "Login error: Failed to send token request"},
        {"no token in the answer", {.status = 200, .body = R"({"token_type":"Bearer"})"}, false,
         "Login failed: Failed to parse token response", "Login error: Failed to parse token response"},
        {"callback port taken", {}, true, "Failed to start login: Failed to start callback server",
         "Login error: Failed to start callback server"},
    };
    std::string saved_path = std::getenv("PATH");
    fs::create_directories(dir / "empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs->clear();
        reply = [&](const FakeRequest&) { return c.token; };
        // Provides a port number for the callback listener. The test asserts a nonzero one before
        // using it.
        const zyq::testing::ReservedPort callback;
        ASSERT_NE(callback.port(), 0);
        const uint16_t port = callback.port();
        int taken = -1;
        if (c.port_taken) {
            // A listening socket bound to that exact loopback port makes the attempt's own
            // listener fail to start.
            taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(taken, 1), 0);
        }
        auto s = make({}, port);
        auto [tx, rx] = app::ui_message_channel();
        setenv("PATH", (dir / "empty").c_str(), 1);  // no browser: the test plays it
        // On an early exit the shut-down ends an attempt still waiting for its browser, so the
        // join cannot hang.
        JoinedThread attempt([&] { end_waiting_attempt(*s.manager); }, login_thread, app::sign_in_notice_sink(tx),
                             s.manager, i18n::ResolvedUiLanguage::English);
        // Here the test plays the browser: it waits for the modal, reads its `state` and sends the
        // callback to the configured port.
        if (!c.port_taken) {
            std::optional<UiMessage> m;
            while ((m = rx.recv_for(5s)) && !std::holds_alternative<msg::ShowLoginModal>(*m)) {}
            ASSERT_TRUE(m) << "the attempt never started";
            const QUrlQuery query(QUrl(QString::fromStdString(std::get<msg::ShowLoginModal>(*m).auth_url)));
            const std::string state = query.queryItemValue("state", QUrl::FullyDecoded).toStdString();
            int fd = connect_loopback(port);
            std::string req = "GET /callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n";
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            (void)read_all(fd);
            ::close(fd);
        }
        attempt.join();
        // `PATH` is restored only after the join, so the attempt never sees the real one while it
        // runs.
        setenv("PATH", saved_path.c_str(), 1);
        if (taken >= 0) ::close(taken);
        EXPECT_EQ(last_at(log::Level::Error), c.logged);
        std::vector<UiMessage> rest;
        while (auto more = rx.try_recv()) rest.push_back(*more);
        ASSERT_FALSE(rest.empty());
        // The UI's last word on a failure is a status carrying the same outermost message as the
        // error log.
        EXPECT_EQ(rest.back(), UiMessage(msg::Status{c.status}));
    }
}

// A start while an attempt runs is refused and changes nothing; once the user has cancelled
// that attempt, a start ends its wait and takes its port, unless it has its callback already.
TEST_F(AuthManagerTest, SecondStartIsRefusedUntilTheFirstIsCancelledThenReplacesIt) {
    const zyq::testing::ReservedPort callback;
    ASSERT_NE(callback.port(), 0);
    auto s = make({}, callback.port());
    // The lock is held for the whole test. Calls on the listener go on from other threads without
    // it.
    std::lock_guard g(*s.manager);
    auto first = start_login(*s.manager);
    ASSERT_TRUE(first.ok()) << first.error().full();
    auto listener = first->listener;
    // `wait_for_callback` blocks until a callback or cancel, so it runs aside and the test can
    // watch whether it has ended.
    auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_callback(first->state); });
    auto second = start_login(*s.manager);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "Login already in progress");
    EXPECT_TRUE(s.manager->login_in_progress.load());
    EXPECT_EQ(s.manager->active_listener, listener);

    // Cancel only lowers the flag. The first listener keeps serving its port until a later start
    // ends it.
    cancel_login(*s.manager);
    EXPECT_FALSE(s.manager->login_in_progress.load());
    EXPECT_TRUE(logs->has("Login cancelled by user"));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);  // still serving its port

    // This start ends the first listener's wait as `Cancelled` and binds the same port again.
    auto third = start_login(*s.manager);
    ASSERT_TRUE(third.ok()) << third.error().full();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto ended = waiting.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(third->listener->port(), callback.port());
    EXPECT_EQ(s.manager->active_listener, third->listener);

    // Cancelled after its callback came: still finishing, so not replaced.
    auto taken = std::async(std::launch::async, [&] { return third->listener->wait_for_callback(third->state); });
    int fd = connect_loopback(callback.port());
    std::string req = "GET /callback?code=c&state=" + third->state + " HTTP/1.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    auto connection = taken.get();
    ASSERT_TRUE(connection.ok()) << connection.error().full();
    third->listener->close();
    cancel_login(*s.manager);
    auto fourth = start_login(*s.manager);
    ASSERT_FALSE(fourth.ok());
    EXPECT_EQ(fourth.error().message(), "Login already in progress");
    EXPECT_FALSE(s.manager->login_in_progress.load());
    ::close(fd);
}

// Cancel hides the modal and lowers the flag; the attempt still ends by its callback and
// reports it like any other.
TEST_F(AuthManagerTest, ACancelledAttemptStillEndsByItsCallback) {
    struct Case {
        const char* name;
        const char* query;
        std::vector<UiMessage> after_modal;
        bool signed_in;
    } cases[] = {
        {"signed in", "code=the-code", {msg::HideLoginModal{}}, true},
        {"refused by the identity server", "error=access_denied",
         {msg::HideLoginModal{}, msg::Status{"Login error: OAuth error: access_denied"}}, false},
    };
    // The token answer succeeds and user information gives a name, so the "signed in" case ends as
    // "Ann" / "s1".
    reply = [](const FakeRequest& r) {
        return r.target == "/connect/userinfo" ? FakeResponse{200, R"({"sub":"s1","name":"Ann"})"}
                                               : FakeResponse{200, kRefreshReply};
    };
    std::string saved_path = std::getenv("PATH");
    fs::create_directories(dir / "empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zyq::testing::ReservedPort callback;
        ASSERT_NE(callback.port(), 0);
        auto s = make({}, callback.port());
        auto [tx, rx] = app::ui_message_channel();
        setenv("PATH", (dir / "empty").c_str(), 1);  // no browser: the test plays it
        JoinedThread attempt([&] { end_waiting_attempt(*s.manager); }, login_thread, app::sign_in_notice_sink(tx),
                             s.manager, i18n::ResolvedUiLanguage::English);
        auto modal = wait_modal(rx);
        // `PATH` only needs to be empty while the attempt looks for a browser, which is before the
        // modal appears.
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_TRUE(modal) << "the attempt never started";

        // Cancel runs on its own thread with a 5 s limit, so a cancel that blocks on the waiting
        // attempt fails the test instead of hanging it.
        auto cancelled = std::async(std::launch::async, cancel_login_thread, s.manager);
        ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(s.manager->login_in_progress.load());
        EXPECT_TRUE(logs->has("Login cancelled by user"));

        int fd = connect_loopback(callback.port());
        // The callback either carries a code or reports an identity-server error, and always
        // echoes the attempt's `state`.
        std::string req = "GET /callback?" + std::string(c.query) + "&state=" + state_of(*modal) + " HTTP/1.1\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        (void)read_all(fd);
        ::close(fd);
        attempt.join();
        std::vector<UiMessage> rest;
        while (auto m = rx.try_recv()) rest.push_back(*m);
        EXPECT_EQ(rest, c.after_modal);
        auto events = drain(s.events);
        if (c.signed_in) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(std::get<event::LoggedIn>(events[0]), (event::LoggedIn{"Ann", "s1"}));
            EXPECT_EQ(s.manager->tokens().get()->user_name, "Ann");
        } else {
            EXPECT_FALSE(s.manager->tokens().get());
        }
        (void)clear_tokens(storage);
    }
}

TEST_F(AuthManagerTest, StoppingTheThreadsEndsAWaitingSignInAndJoinsEveryThread) {
    ASSERT_TRUE(save_tokens(storage, record(3600s)).ok());
    // A 20 ms refresh interval keeps the refresh thread ticking while the sign-in waits.
    auto s = make(AuthOptions{.refresh_interval = 20ms});
    auto [tx, rx] = app::ui_message_channel();
    // No browser on PATH: the attempt waits for a callback that never comes.
    std::string saved_path = std::getenv("PATH");
    fs::create_directories(dir / "empty");
    setenv("PATH", (dir / "empty").c_str(), 1);
    // `AuthThreads` owns the task, the sign-in attempt and the other threads it starts. Each holds
    // its own copy of the manager pointer.
    auto threads = std::make_unique<AuthThreads>(s.manager, i18n::ResolvedUiLanguage::English);
    threads->start_auth_task(app::sign_in_notice_sink(tx), std::move(s.events));
    threads->login(app::sign_in_notice_sink(tx));
    std::optional<UiMessage> m;
    while ((m = rx.recv_for(5s)) && !std::holds_alternative<msg::ShowLoginModal>(*m)) {}
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(m) << "the attempt never started";
    // The weak pointer observes the manager without keeping it alive. Once the test drops its
    // copy, only the threads still hold one.
    std::weak_ptr<AuthManager> manager = s.manager;
    s.manager.reset();

    // `stop` must end the waiting attempt and join every thread. Once it returns, no copy of the
    // manager remains, which is what the `expired()` check confirms.
    threads->stop();
    // Every holder of the manager has been joined: the manager, its refresh thread and the
    // listener are gone, and the attempt ended.
    EXPECT_TRUE(manager.expired());
    EXPECT_TRUE(logs->has("Login attempt ended without its callback"));
    EXPECT_TRUE(logs->has("Token refresh background task shutting down"));
    threads->login(app::sign_in_notice_sink(tx));  // after stop: nothing starts
    // Destroying the threads object after `stop` must not start, block on or join anything still
    // pending.
    threads.reset();
}
