#pragma once
// The long-lived auth task and the short-lived sign-in, cancel and sign-out threads, and the
// owner that starts them and joins every one of them before the program ends.

#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "i18n/ui_language.h"
#include "services/auth_manager/auth_manager.h"
#include "services/auth_manager/sign_in_actions.h"
#include "services/auth_manager/sign_in_notice.h"

namespace zyq::auth_manager {

// Restores the sign-in, starts the background refresh, then turns every sign-in event into
// notices until the event queue closes. Drops its manager handle once started, so the queue
// closes when the last other holder lets go (or the manager's events are closed).
void run_auth_task(NoticeSink notices, AuthManagerHandle manager, Receiver<AuthEvent> events,
                   i18n::ResolvedUiLanguage language);
void auth_task_thread(NoticeSink notices, AuthManagerHandle manager, Receiver<AuthEvent> events,
                      i18n::ResolvedUiLanguage language);

// The notices of one event.
void handle_auth_event(const NoticeSink& notices, const AuthEvent& ev, i18n::ResolvedUiLanguage language);

// The bodies of the action threads. The sign-in holds the manager's lock until it has shown
// its modal, not while it waits for the browser, so nothing waits behind an attempt whose
// callback never comes.
void login_thread(NoticeSink notices, AuthManagerHandle manager, i18n::ResolvedUiLanguage language);
void cancel_login_thread(AuthManagerHandle manager);
void logout_thread(AuthManagerHandle manager);

// Owns the auth task and every action thread. Threads run without the caller waiting; stop()
// (also run by the destructor) ends a waiting sign-in, stops the background refresh and
// joins them all. The actions take the manager's lock in the order they were asked for. Call
// from one thread (the UI thread).
class AuthThreads final : public SignInActions {
public:
    AuthThreads(AuthManagerHandle manager, i18n::ResolvedUiLanguage language);
    ~AuthThreads() override;
    AuthThreads(const AuthThreads&) = delete;
    AuthThreads& operator=(const AuthThreads&) = delete;

    void start_auth_task(NoticeSink notices, Receiver<AuthEvent> events);
    void login(NoticeSink notices) override;
    void cancel_login() override;
    void logout() override;
    void stop() override;

private:
    struct Action {
        std::thread thread;
        std::shared_future<void> ended;
    };
    template <class F>
    void spawn(F body);
    void reap_finished();

    AuthManagerHandle manager_;
    i18n::ResolvedUiLanguage language_;
    std::thread task_;
    std::list<Action> actions_;
    bool stopped_ = false;
};

}  // namespace zyq::auth_manager
