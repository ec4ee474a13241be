#pragma once
// Where a final text goes: the window, the notification, the forgotten-recording monitor and
// the typer. Shared by the running session and by the reader of the connections it dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "recording/typing_order.h"
#include "recording/ui_message.h"
#include "services/notification/notification.h"
#include "services/typer/typer.h"

namespace zyq::quality_monitor {
class QualityMonitor;
}

namespace zyq::app {

inline constexpr const char* kTarget = "zyq_desk_v2::app";

// The body of a final text's notification: the text (at most 80 characters, else the first
// 77 and "..."), " • " and the time since the start ("59 sec", "1 min").
std::string recognition_notification_body(std::string_view text, uint64_t elapsed_secs, bool english);

struct FinalTextSink {
    UiSender ui;
    notification::Notifier notifier;
    bool english = true;
    bool show_notifications = false;
    std::chrono::steady_clock::time_point session_start;
    // When the recording's texts stop being pasted; set when it stops.
    std::shared_ptr<typer::PasteDeadline> paste_until;

    // `monitor` present: the session runs, so the "Recognized" status and the monitor sample
    // belong to it; afterwards the status line keeps its last text. The text is shown at once
    // and typed in `turn`, the turn of the connection it came on.
    void handle(const std::string& text, quality_monitor::QualityMonitor* monitor, const TypingTurn& turn);
};

}  // namespace zyq::app
