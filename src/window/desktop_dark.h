#pragma once
// The desktop's colour-scheme preference, read from the settings portal on the session bus.

#include <QObject>
#include <functional>

namespace zyq::app {

// The portal answers at once when it is there; a hung one must not keep an answer pending.
inline constexpr int kPortalTimeoutMs = 2000;

// Asks the desktop portal for its colour scheme without waiting. `answer` runs once on
// `context`'s thread, from its event loop (at once when there is no session bus), with true
// for "prefer dark" and false for anything else, failures included. It never runs once
// `context` is gone.
void query_desktop_dark(QObject* context, std::function<void(bool)> answer);

// How long the window's first showing waits for the portal: a prompt answer makes the first
// frame dark on a dark desktop, a slow portal must not hold the window back.
inline constexpr int kFirstAnswerWaitMs = 200;

// As query_desktop_dark, then runs a local event loop until the answer has run or `wait_ms`
// have passed; an answer that comes later still runs, from the main event loop. For the
// start-up, before the window is first shown.
void query_desktop_dark_waiting(QObject* context, std::function<void(bool)> answer, int wait_ms);

}  // namespace zyq::app
