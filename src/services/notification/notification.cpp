/*
 * Shows desktop notifications by running notify-send with arguments built here. The urgency picks
 * both notify-send's urgency word and the display time; the body has its markup characters
 * escaped; a fixed hint makes each notification replace the previous one. show_notification runs
 * the command without a shell under a ten-second limit and only logs a command that cannot start,
 * fails or does not answer.
 */
#include "services/notification/notification.h"

#include <chrono>
#include <system_error>

#include "logging/log.h"
#include "process/run.h"
#include "utf8.h"

namespace zyq::notification {

// Every enumerator returns inside the switch; the return after it covers values outside the
// enumeration.
const char* urgency_word(NotificationUrgency urgency) {
    switch (urgency) {
        case NotificationUrgency::Low: return "low";
        case NotificationUrgency::Normal: return "normal";
        case NotificationUrgency::Critical: return "critical";
    }
    return "normal";
}

const char* expire_time_ms(NotificationUrgency urgency) {
    switch (urgency) {
        case NotificationUrgency::Low: return "3000";
        case NotificationUrgency::Normal: return "5000";
        case NotificationUrgency::Critical: return "10000";
    }
    return "5000";
}

// Each character is handled once, so text that already holds an entity is escaped again: "&lt;"
// becomes "&amp;lt;", and "a<b & c" becomes "a&lt;b &amp; c".
std::string escape_body_markup(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> notify_send_arguments(std::string_view app_name, std::string_view summary,
                                               std::string_view body, NotificationUrgency urgency) {
    // The options come first, then the summary and the escaped body as the two positional
    // arguments; the summary goes in unescaped.
    return {"--app-name",
            std::string(app_name),
            "--urgency",
            urgency_word(urgency),
            "--expire-time",
            expire_time_ms(urgency),
            "--hint",
            kSynchronousHint,
            std::string(summary),
            escape_body_markup(body)};
}

namespace {

// A notification server that does not answer must not hold up the recording for long.
constexpr std::chrono::seconds kNotifySendLimit{10};

}  // namespace

void show_notification(std::string_view app_name, std::string_view summary, std::string_view body,
                       NotificationUrgency urgency) {
    const process::Outcome r =
        process::run("notify-send", notify_send_arguments(app_name, summary, body, urgency), kNotifySendLimit);
    // spawn_error holds an errno value, turned into its system message for the log.
    if (r.spawn_error != 0) {
        ZYQ_WARN(kTarget, "Failed to run notify-send. Is libnotify installed? {e}",
                 {"e", std::error_code(r.spawn_error, std::generic_category()).message()});
        return;
    }
    // Fails on a failed exit or a timeout; the timeout text matches kNotifySendLimit.
    if (!r.succeeded()) {
        ZYQ_WARN(kTarget, "notify-send failed: {stderr}",
                 {"stderr", r.timed_out ? std::string("no answer within 10 s") : utf8_lossy(r.err)});
    }
}

}  // namespace zyq::notification
