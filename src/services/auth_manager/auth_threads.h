#pragma once
// The long-lived auth task and the short-lived sign-in, cancel and sign-out threads.

#include "app/ui_message.h"
#include "i18n/ui_language.h"
#include "services/auth_manager/auth_manager.h"

namespace zyq::auth {

inline constexpr const char* kAppTarget = "zyq_desk_v2::app";

// Restores the sign-in, starts the background refresh, then turns every sign-in event into
// window messages until the event queue closes. Drops its manager handle once started, so
// the queue closes when the last other holder lets go.
void run_auth_task(app::UiSender ui, AuthManagerHandle manager, Receiver<AuthEvent> events,
                   i18n::ResolvedUiLanguage language);
void auth_task_thread(app::UiSender ui, AuthManagerHandle manager, Receiver<AuthEvent> events,
                      i18n::ResolvedUiLanguage language);

// The window messages of one event.
void handle_auth_event(app::UiSender& ui, const AuthEvent& ev, i18n::ResolvedUiLanguage language);

void login_thread(app::UiSender ui, AuthManagerHandle manager, i18n::ResolvedUiLanguage language);
void cancel_login_thread(AuthManagerHandle manager);
void logout_thread(AuthManagerHandle manager);

}  // namespace zyq::auth
