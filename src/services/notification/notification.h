#pragma once
// Desktop notifications through the "notify-send" command.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::notification {

inline constexpr const char* kTarget = "zyq_desk_v2::services::notification";

// Every notification of the program replaces the one still on screen.
inline constexpr const char* kSynchronousHint =
    "string:x-canonical-private-synchronous:zyq-recognition";

enum class NotificationUrgency : uint8_t { Low = 0, Normal = 1, Critical = 2 };

// "low", "normal", "critical".
const char* urgency_word(NotificationUrgency urgency);
// Display time in milliseconds as notify-send takes it: "3000", "5000", "10000".
const char* expire_time_ms(NotificationUrgency urgency);

// Built once by the recording worker and lent to every session: the application name of
// every notification and the interface language the callers pick their texts by.
struct Notifier {
    std::string app_name = "ZYQ";
    bool english = true;

    // Picks the English or the Russian text.
    std::string_view text(std::string_view en, std::string_view ru) const { return english ? en : ru; }
};

inline Notifier make_notifier(bool english) { return Notifier{"ZYQ", english}; }

// The body is shown with the notification server's markup: "&", "<" and ">" become entities
// so that dictated text reads as it was said.
std::string escape_body_markup(std::string_view body);

// The ten arguments after "notify-send" (the body already escaped).
std::vector<std::string> notify_send_arguments(std::string_view app_name, std::string_view summary,
                                               std::string_view body, NotificationUrgency urgency);

// Runs notify-send without a shell and waits for it to exit. Never fails: a command that
// cannot start or exits with a failure is logged as a warning and the caller carries on.
// Safe to call from any thread.
void show_notification(std::string_view app_name, std::string_view summary, std::string_view body,
                       NotificationUrgency urgency);

// Same, with the notifier's application name.
inline void show_notification(const Notifier& notifier, std::string_view summary,
                              std::string_view body, NotificationUrgency urgency) {
    show_notification(notifier.app_name, summary, body, urgency);
}

}  // namespace zyq::notification
