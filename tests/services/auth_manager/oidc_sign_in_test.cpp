// End to end: sign-in through a real OpenID provider (npm oidc-provider) on 127.0.0.1, with a
// browser stand-in on PATH that follows the redirects.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <optional>
#include <sstream>
#include <thread>

#include "support/browser_stand_in.h"
#include "support/identity_server.h"
#include "support/log_capture.h"
#include "support/reserved_port.h"
#include "app/sign_in_notices.h"
#include "services/auth_manager/auth_threads.h"

using namespace zyq;
using namespace zyq::auth;
using namespace zyq::auth_manager;
using namespace zyq::token_storage;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using app::UiMessage;
namespace msg = app::msg;
using L = i18n::ResolvedUiLanguage;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

fs::path source_dir() { return fs::path(std::getenv("ZYQ_SOURCE_DIR")) / "tests/services/auth/oidc"; }

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
}

std::vector<UiMessage> take(app::UiReceiver& rx, size_t n, std::chrono::milliseconds wait = 20s) {
    std::vector<UiMessage> out;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (out.size() < n) {
        auto m = rx.recv_until(deadline);
        if (!m) break;
        out.push_back(*m);
    }
    return out;
}

bool quiet(app::UiReceiver& rx, std::chrono::milliseconds wait = 300ms) { return !rx.recv_for(wait); }

std::string logged_in_text(L lang) { return lang == L::English ? "Logged in as Test User" : "Вы вошли как Test User"; }
std::string logged_out_text(L lang) { return lang == L::English ? "Logged out" : "Вы вышли из системы"; }
std::string login_error(L lang) { return lang == L::English ? "Login error: " : "Ошибка входа: "; }

class OidcSignIn : public ::testing::TestWithParam<L> {
protected:
    void SetUp() override {
        logs = &zyq::testing::LogCapture::install();
        logs->clear();
        // The program's log is shown after a failure's own lines, not before them: a long run's
        // report keeps the head of a failed test's output.
        log::set_console_for_tests(false);
        // Started while PATH still finds node.
        provider.emplace();
        ASSERT_TRUE(provider->ok()) << provider->error();
        ASSERT_NE(redirect.port(), 0) << "no callback port free";
        dir = fs::path(::testing::TempDir()) / ("oidc-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "empty");
        fs::copy_file(source_dir() / "xdg-open", dir / "bin/xdg-open");
        saved_path = std::getenv("PATH");
        use_browser(true);
        storage.path = dir / "tokens.enc";

        cfg.authority = provider->origin();
        cfg.client_id = "zyq-desktop";
        cfg.redirect_port = redirect_port;
        cfg.scopes = {"openid", "profile", "webapi", "offline_access"};
    }

    // Runs after the test's own objects are gone, also when an assertion ended it early: a
    // sign-in still waiting for the browser is ended as the shut-down ends it, so every
    // thread ends and is joined.
    void TearDown() override {
        for (auto& weak : managers)
            if (auto m = weak.lock()) {
                std::lock_guard g(*m);
                m->shut_down();
            }
        for (auto& t : threads)
            if (t.joinable()) t.join();
        if (!saved_path.empty()) setenv("PATH", saved_path.c_str(), 1);
        if (!dir.empty()) {
            EXPECT_TRUE(zyq::testing::wait_for_browser_stand_ins(dir / "bin")) << "the browser stand-in is still loading";
            fs::remove_all(dir);
        }
        log::set_console_for_tests(true);
        if (HasFailure()) std::cerr << "The program's log:\n" << logs->transcript();
    }

    // A thread of the test, joined by the test or else by TearDown.
    template <class... Args>
    std::thread& spawn(Args&&... args) {
        return threads.emplace_back(std::forward<Args>(args)...);
    }

    void use_browser(bool available) {
        std::string path = (available ? dir / "bin" : dir / "empty").string();
        setenv("PATH", path.c_str(), 1);
    }

    // A browser stand-in that never calls back, until the real one is put back.
    void browser_never_calls_back() {
        fs::rename(dir / "bin/xdg-open", dir / "xdg-open.real");
        { std::ofstream(dir / "bin/xdg-open") << "#!/bin/sh\nexit 0\n"; }
        fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    }
    void restore_browser() {
        fs::remove(dir / "bin/xdg-open");
        fs::rename(dir / "xdg-open.real", dir / "bin/xdg-open");
    }

    AuthSetup make_manager() {
        AuthOptions o;
        o.refresh_interval = 100ms;
        OAuthClient client(cfg);
        client.request_timeout = 10s;
        AuthSetup s = create_auth_manager(storage, client, std::move(o));
        managers.push_back(s.manager);
        return s;
    }

    // Runs a sign-in thread and checks the messages of a successful one.
    void sign_in(AuthManagerHandle manager, app::UiSender ui, app::UiReceiver& rx, L lang) {
        auto& t = spawn(login_thread, app::sign_in_notice_sink(ui), manager, lang);
        auto first = take(rx, 1);
        ASSERT_EQ(first.size(), 1u);
        auto& modal = std::get<msg::ShowLoginModal>(first[0]);
        EXPECT_TRUE(modal.browser_opened);
        EXPECT_THAT(modal.auth_url,
                    StartsWith(cfg.authority + "/connect/authorize?response_type=code&client_id=zyq-desktop"
                                               "&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                               std::to_string(redirect_port) +
                               "%2Fcallback&scope=openid%20profile%20webapi%20offline_access&state="));
        auto rest = take(rx, 3);
        // An attempt still waiting for its callback is ended by TearDown.
        ASSERT_EQ(rest.size(), 3u) << "the sign-in did not finish";
        t.join();
        EXPECT_THAT(rest, UnorderedElementsAre(UiMessage(msg::HideLoginModal{}),
                                               UiMessage(msg::AuthState{"Test User", true}),
                                               UiMessage(msg::Status{logged_in_text(lang)})));
        // The auth task's two messages keep their order.
        auto state_at = std::find(rest.begin(), rest.end(), UiMessage(msg::AuthState{"Test User", true}));
        auto status_at = std::find(rest.begin(), rest.end(), UiMessage(msg::Status{logged_in_text(lang)}));
        EXPECT_LT(state_at, status_at);
        EXPECT_TRUE(logs->has("Login completed successfully"));
    }

    // The browser stand-in's last page, once it has arrived.
    std::string browser_page() {
        for (int i = 0; i < 600 && read_text(dir / "bin/last-status").empty(); ++i) std::this_thread::sleep_for(50ms);
        return read_text(dir / "bin/last-page.html");
    }

    StoredTokens stored() {
        auto r = load_tokens(storage);
        EXPECT_TRUE(r.ok() && r.value());
        return r.ok() && r.value() ? *r.value() : StoredTokens{};
    }

    // Waits until the shared record satisfies `pred`.
    bool wait_record(SignInRecord& rec, const std::function<bool(const std::optional<StoredTokens>&)>& pred) {
        for (int i = 0; i < 200; ++i) {
            if (pred(rec.get())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Moves the record's expiry close, so the background refresh takes it on its next tick.
    static void make_due(AuthManager& m) {
        auto rec = *m.tokens().get();
        rec.expires_at = utc_now() + 100s;
        m.set_tokens(rec);
    }

    zyq::testing::LogCapture* logs = nullptr;
    std::optional<zyq::testing::IdentityServer> provider;
    const zyq::testing::ReservedPort redirect;
    const uint16_t redirect_port = redirect.port();
    fs::path dir;
    std::string saved_path;
    TokenStorage storage;
    config::AuthConfig cfg;
    std::vector<std::weak_ptr<AuthManager>> managers;
    std::list<std::thread> threads;
};

}  // namespace

TEST_P(OidcSignIn, SignInRestartRefreshRevokeAndSignOut) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();

    // First run: nothing stored, so the auth task says nothing; then a sign-in.
    {
        auto s = make_manager();
        auto& task = spawn(auth_task_thread, app::sign_in_notice_sink(ui), s.manager, std::move(s.events), lang);
        EXPECT_TRUE(quiet(rx));
        sign_in(s.manager, ui, rx, lang);
        EXPECT_THAT(browser_page(), HasSubstr("<h1>Authentication successful! You can close this window.</h1>"));
        auto rec = stored();
        EXPECT_TRUE(fs::exists(storage.path));
        EXPECT_EQ(rec.user_id, "test-user");
        EXPECT_EQ(rec.user_name, "Test User");
        ASSERT_TRUE(rec.refresh_token);
        ASSERT_TRUE(rec.expires_at);
        EXPECT_GT(*rec.expires_at, utc_now() + 30min);
        EXPECT_EQ(s.manager->tokens().get(), rec);
        EXPECT_EQ(access_token_for_session(s.manager->tokens().shared()), rec.access_token);
        EXPECT_FALSE(s.manager->login_in_progress.load());
        s.manager.reset();
        task.join();
    }
    // No secret reached the log.
    auto rec = stored();
    for (const auto& line : logs->events()) {
        EXPECT_EQ(line.message.find(rec.access_token), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find(*rec.refresh_token), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("code_verifier="), std::string::npos) << line.message;
    }

    // Restart with a token about to expire: renewed at start-up, user restored.
    rec.expires_at = utc_now() + 10s;
    ASSERT_TRUE(save_tokens(storage, rec).ok());
    auto s = make_manager();
    auto& task = spawn(auth_task_thread, app::sign_in_notice_sink(ui), s.manager, std::move(s.events), lang);
    EXPECT_EQ(take(rx, 2), (std::vector<UiMessage>{msg::AuthState{"Test User", true}, msg::Status{logged_in_text(lang)}}));
    auto restored = stored();
    EXPECT_NE(restored.access_token, rec.access_token);
    EXPECT_NE(restored.refresh_token, rec.refresh_token);
    EXPECT_EQ(restored.user_id, "test-user");
    EXPECT_TRUE(logs->has("Token refresh successful"));

    // Background renewal: new tokens, same user, nothing shown.
    make_due(*s.manager);
    ASSERT_TRUE(wait_record(s.manager->tokens(), [&](const auto& r) { return r && r->access_token != restored.access_token; }));
    auto renewed = *s.manager->tokens().get();
    EXPECT_EQ(renewed.user_name, "Test User");
    EXPECT_EQ(stored(), renewed);
    EXPECT_TRUE(quiet(rx));

    // The identity server revokes the refresh token: the next renewal signs the user out.
    auto revoked = http_request("POST", cfg.authority + "/connect/revocation",
                                {{"Content-Type", "application/x-www-form-urlencoded"}},
                                form_urlencode({{"token", *renewed.refresh_token}, {"client_id", "zyq-desktop"}}), 10s);
    ASSERT_TRUE(revoked.ok());
    ASSERT_EQ(revoked->status, 200) << revoked->body;
    make_due(*s.manager);
    EXPECT_EQ(take(rx, 3), (std::vector<UiMessage>{msg::AuthState{"", false}, msg::Status{logged_out_text(lang)},
                                                   msg::Status{"Session expired, please log in again"}}));
    EXPECT_FALSE(s.manager->tokens().get());
    EXPECT_FALSE(fs::exists(storage.path));

    // Sign in again, then sign out.
    sign_in(s.manager, ui, rx, lang);
    logout_thread(s.manager);
    EXPECT_EQ(take(rx, 2), (std::vector<UiMessage>{msg::AuthState{"", false}, msg::Status{logged_out_text(lang)}}));
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_FALSE(access_token_for_session(s.manager->tokens().shared()));

    s.manager.reset();
    task.join();
}

// A browser sends every cookie set for localhost with the callback: 60 KiB of them, from a
// few local web apps, still sign the user in.
TEST_P(OidcSignIn, CallbackWithManyCookiesSignsIn) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();
    {
        std::ofstream headers(dir / "bin/localhost-headers");
        for (int app = 0; app < 15; ++app)
            headers << "Cookie: app" << app << "_session=" << std::string(4096, 'a' + app) << "\n";
    }
    auto s = make_manager();
    auto& task = spawn(auth_task_thread, app::sign_in_notice_sink(ui), s.manager, std::move(s.events), lang);
    sign_in(s.manager, ui, rx, lang);
    if (HasFatalFailure()) return;
    EXPECT_THAT(browser_page(), HasSubstr("<h1>Authentication successful! You can close this window.</h1>"));
    EXPECT_EQ(stored().user_name, "Test User");
    s.manager.reset();
    task.join();
}

TEST_P(OidcSignIn, TakenPortFailsTheStartAndALaterSignInWorks) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();
    auto s = make_manager();
    {
        auto blocker = CallbackListener::bind(redirect_port);
        ASSERT_TRUE(blocker.ok());
        login_thread(app::sign_in_notice_sink(ui), s.manager, lang);
        EXPECT_EQ(take(rx, 2), (std::vector<UiMessage>{msg::HideLoginModal{},
                                                       msg::Status{login_error(lang) + "Failed to start callback server"}}));
        EXPECT_TRUE(logs->has("Failed to start login: Failed to start callback server"));
        EXPECT_FALSE(s.manager->login_in_progress.load());
    }
    auto& task = spawn(auth_task_thread, app::sign_in_notice_sink(ui), s.manager, std::move(s.events), lang);
    sign_in(s.manager, ui, rx, lang);
    s.manager.reset();
    task.join();
}

// Through the threads' owner, as the window's buttons reach them: a further sign-in while one
// waits ends at once with "Login already in progress", after the first's modal; sign-out and
// cancel do not wait behind the waiting attempt either; a callback that comes after the cancel
// still signs the user in.
TEST_P(OidcSignIn, NothingWaitsBehindAnAttemptAndItsCallbackStillCountsAfterACancel) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();
    auto s = make_manager();
    AuthThreads threads(s.manager, lang);
    threads.start_auth_task(app::sign_in_notice_sink(ui), std::move(s.events));
    browser_never_calls_back();
    threads.login(app::sign_in_notice_sink(ui));
    threads.login(app::sign_in_notice_sink(ui));
    auto first = take(rx, 3);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<msg::ShowLoginModal>(first[0]));
    const std::string url = std::get<msg::ShowLoginModal>(first[0]).auth_url;
    EXPECT_EQ(first[1], UiMessage(msg::HideLoginModal{}));
    EXPECT_EQ(first[2], UiMessage(msg::Status{login_error(lang) + "Login already in progress"}));
    EXPECT_TRUE(logs->has("Failed to start login: Login already in progress"));

    threads.logout();
    EXPECT_EQ(take(rx, 2), (std::vector<UiMessage>{msg::AuthState{"", false}, msg::Status{logged_out_text(lang)}}));
    threads.cancel_login();
    ASSERT_TRUE(logs->wait_for("Login cancelled by user", 1, 20s));
    EXPECT_FALSE(s.manager->login_in_progress.load());
    EXPECT_TRUE(quiet(rx));  // the status line keeps what the click handler wrote

    // The browser comes back after all.
    restore_browser();
    std::string cmd = (dir / "bin/xdg-open").string() + " '" + url + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_THAT(take(rx, 3), UnorderedElementsAre(UiMessage(msg::HideLoginModal{}),
                                                  UiMessage(msg::AuthState{"Test User", true}),
                                                  UiMessage(msg::Status{logged_in_text(lang)})));
    EXPECT_THAT(browser_page(), HasSubstr("<h1>Authentication successful! You can close this window.</h1>"));
    EXPECT_EQ(stored().user_name, "Test User");
    threads.stop();
}

// A sign-in asked for right after a cancel replaces the cancelled attempt, which still waited
// for its browser: it gets the port and completes, and the replaced attempt says nothing more.
TEST_P(OidcSignIn, SignInRightAfterACancelGetsThePortAndCompletes) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();
    auto [first_tx, first_rx] = app::ui_message_channel();
    auto [second_tx, second_rx] = app::ui_message_channel();
    auto s = make_manager();
    AuthThreads threads(s.manager, lang);
    threads.start_auth_task(app::sign_in_notice_sink(ui), std::move(s.events));
    browser_never_calls_back();
    threads.login(app::sign_in_notice_sink(first_tx));
    ASSERT_EQ(take(first_rx, 1).size(), 1u);
    restore_browser();

    threads.cancel_login();
    threads.login(app::sign_in_notice_sink(second_tx));
    auto second = take(second_rx, 2);
    ASSERT_EQ(second.size(), 2u);
    // Not "Login already in progress" nor "Failed to start callback server".
    EXPECT_TRUE(std::holds_alternative<msg::ShowLoginModal>(second[0]));
    EXPECT_EQ(second[1], UiMessage(msg::HideLoginModal{}));
    EXPECT_EQ(take(rx, 2), (std::vector<UiMessage>{msg::AuthState{"Test User", true}, msg::Status{logged_in_text(lang)}}));
    EXPECT_EQ(stored().user_name, "Test User");
    EXPECT_TRUE(logs->has("Cancelled login attempt replaced by a new one"));

    threads.stop();
    EXPECT_FALSE(first_rx.try_recv());
    EXPECT_FALSE(second_rx.try_recv());
}

TEST_P(OidcSignIn, NoBrowserShowsTheFailedStateAndOpeningByHandCompletes) {
    const L lang = GetParam();
    auto [ui, rx] = app::ui_message_channel();
    auto s = make_manager();
    auto& task = spawn(auth_task_thread, app::sign_in_notice_sink(ui), s.manager, std::move(s.events), lang);
    use_browser(false);
    auto& attempt = spawn(login_thread, app::sign_in_notice_sink(ui), s.manager, lang);
    auto shown = take(rx, 1);
    ASSERT_EQ(shown.size(), 1u);
    auto modal = std::get<msg::ShowLoginModal>(shown[0]);
    EXPECT_FALSE(modal.browser_opened);
    EXPECT_TRUE(logs->mentions("Failed to open browser: "));

    std::string cmd = (dir / "bin/xdg-open").string() + " '" + modal.auth_url + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto rest = take(rx, 3);
    attempt.join();
    EXPECT_THAT(rest, UnorderedElementsAre(UiMessage(msg::HideLoginModal{}), UiMessage(msg::AuthState{"Test User", true}),
                                           UiMessage(msg::Status{logged_in_text(lang)})));
    EXPECT_EQ(stored().user_name, "Test User");
    s.manager.reset();
    task.join();
}

INSTANTIATE_TEST_SUITE_P(Languages, OidcSignIn, ::testing::Values(L::English, L::Russian),
                         [](const auto& info) { return info.param == L::English ? "English" : "Russian"; });
