#pragma once
// What the window's sign-in buttons start, apart from the sign-in stack behind it, so that
// the application and its tests include only this.

#include "services/auth_manager/sign_in_notice.h"

namespace zyq::auth_manager {

// AuthThreads is the one real implementation; the application holds it through this so that
// its own tests can stand in for the service.
class SignInActions {
public:
    virtual ~SignInActions() = default;
    // One sign-in attempt, reporting to `notices` until it ends, also after a cancel.
    virtual void login(NoticeSink notices) = 0;
    virtual void cancel_login() = 0;
    virtual void logout() = 0;
    // Ends a waiting sign-in and joins every thread started here; nothing starts afterwards.
    virtual void stop() = 0;
};

}  // namespace zyq::auth_manager
