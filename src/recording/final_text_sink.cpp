/*
 * Turns one final text into its effects, in this order: it logs it, sends it to the window, sets
 * the "Recognized" status and samples the monitor only while a session runs, shows an optional
 * notification, and types it in the given turn.
 */
#include "recording/final_text_sink.h"

#include <algorithm>

#include "logging/log.h"
#include "services/quality_monitor/quality_monitor.h"
#include "utf8.h"

namespace zyq::app {

std::string recognition_notification_body(std::string_view text, uint64_t elapsed_secs, bool english) {
    // Lengths count UTF-8 characters, not bytes: a 100-character text becomes its first 77
    // characters plus "...", 80 in all.
    std::string shown = utf8_length(text) <= 80 ? std::string(text) : std::string(utf8_prefix(text, 77)) + "...";
    // Minutes round down: 59 gives "59 sec", 125 gives "2 min".
    std::string elapsed = elapsed_secs < 60
                              ? std::to_string(elapsed_secs) + (english ? " sec" : " сек")
                              : std::to_string(elapsed_secs / 60) + (english ? " min" : " мин");
    return shown + " \u2022 " + elapsed;
}

void FinalTextSink::handle(const std::string& text, quality_monitor::QualityMonitor* monitor,
                           const TypingTurn& turn) {
    ZYQ_INFO(kTarget, "Recognized: {text}", {"text", text});
    // The window shows the text as the hub sent it, as plain text; the typer cleans the pasted
    // copy itself, and the notification gets a copy without control characters.
    send_ui_message(ui, msg::RecognizedText{text});
    const std::string shown = strip_control_characters(text);
    if (monitor) send_ui_message(ui, msg::Status{english ? "Recognized" : "Распознано"});
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - session_start);
    if (show_notifications) {
        notification::show_notification(
            notifier, notifier.text("Recognition", "Распознавание"),
            recognition_notification_body(shown, static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count())),
                                          notifier.english),
            notification::NotificationUrgency::Low);
    }
    // The monitor and the typer get the text unstripped; only the notification uses the stripped
    // copy.
    if (monitor) monitor->add_sample(text);
    turn.type(typer::TypeText{text, paste_until});
}

}  // namespace zyq::app
